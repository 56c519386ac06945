#!/usr/bin/env bash
# Every test: formatting and lint first (fast), the native suites (Release, the arm64 build under
# qemu, then under AddressSanitizer with UndefinedBehaviorSanitizer, then under ThreadSanitizer),
# the script suites against the Release addons and the prebuilds, the clean-machine check, a leak
# check of script suites under valgrind and a bounded run of the fuzz targets. Needs
# scripts/setup-cross.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/lint.sh
scripts/build.sh --tests --werror
ctest --test-dir build/Release --output-on-failure -j"$jobs"
# The prebuilds for x86-64 and ARM64, with the arm64 native suites under qemu; the script suites
# check what the prebuilt files need; the clean-machine check installs the x64 packages where only
# Node is, and an arm64 Node under qemu loads the arm64 ones.
scripts/prebuild.sh --tests
node --test test/js/
scripts/clean-machine-check.sh
scripts/test-arm64-node.sh
# The script suites' leaks under valgrind, then every fuzz target for 30 s.
scripts/leak_check.sh
scripts/fuzz.sh

sanitized() {  # name, sanitizers
  cmake -S . -B "build/$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=ON \
    -DCORVANE_WARNINGS_AS_ERRORS=ON -DCORVANE_SANITIZE="$2" >/dev/null
  cmake --build "build/$1" --target native_tests -j"$jobs"
  ctest --test-dir "build/$1" --output-on-failure -j"$jobs"
}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/test/native/tsan.supp"
sanitized asan address,undefined
# ThreadSanitizer wants the classic address-space layout on kernels with high mmap entropy;
# setarch -R turns randomization off where the sandbox allows it.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  setarch "$(uname -m)" -R bash -c "$(declare -f sanitized); jobs=$jobs; sanitized tsan thread"
else
  sanitized tsan thread
fi
