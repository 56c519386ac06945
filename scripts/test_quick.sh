#!/usr/bin/env bash
# The inner loop: builds the Release tree (the one npm run build and npm test build) and runs the
# native and script suites, without sanitizers, prebuilds, leak check or fuzzing (scripts/test.sh
# runs those).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
((jobs > 8)) && jobs=8
scripts/build.sh
ctest --test-dir build/Release --output-on-failure -j"$jobs"
node --test test/js/
