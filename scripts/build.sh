#!/usr/bin/env bash
# Configures and builds in Release: the addons, and with --tests the native tests and test addons.
# --werror turns compiler warnings into errors (CI and npm test; never an app's install).
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
bench=OFF
werror=OFF
for arg in "$@"; do
  case "$arg" in
    --tests) tests=ON ;;
    --bench) bench=ON ;;
    --werror) werror=ON ;;
  esac
done
cmake -S . -B build/Release -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=$tests -DCORVANE_BENCH=$bench \
  -DCORVANE_WARNINGS_AS_ERRORS=$werror >/dev/null
cmake --build build/Release -j"$(nproc)"
