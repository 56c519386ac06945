#!/usr/bin/env bash
# The inner loop: builds the Release tree with the tests and runs the native and script suites,
# without sanitizers, leak check or fuzzing (scripts/test.sh runs those).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
((jobs > 8)) && jobs=8
scripts/build.sh --tests --werror
ctest --test-dir build/Release --output-on-failure -j"$jobs"
node --test test/js/
