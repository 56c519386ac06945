#!/usr/bin/env bash
# Configures and builds in Release, one tree per option set, so that going from one command to
# another never recompiles what is built:
#   build/Release  in the repository: the addons, the native tests and test addons, with warnings
#                  as errors (npm ci, npm run build, npm run test:quick and npm test all build
#                  this); in a package, which ships no tests: the addons alone, with warnings
#                  kept as warnings, so that a newer compiler's new warning never breaks an app's
#                  install.
#   build/bench    (--bench) the addons and the benchmarks, with warnings as errors.
# --tests and --werror are accepted for older commands: the repository's tree has both anyway.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=build/Release
options=(-DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF -DCORVANE_WARNINGS_AS_ERRORS=OFF)
if [[ -f test/native/CMakeLists.txt ]]; then
  options=(-DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF -DCORVANE_WARNINGS_AS_ERRORS=ON)
fi
for arg in "$@"; do
  case "$arg" in
    --tests | --werror) ;;
    --bench)
      tree=build/bench
      options=(-DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON -DCORVANE_WARNINGS_AS_ERRORS=ON)
      ;;
    *) echo "scripts/build.sh: unknown option $arg (accepted: --bench)" >&2; exit 2 ;;
  esac
done
cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
cmake --build "$tree" -j"$(nproc)"
