#!/usr/bin/env bash
# Every test, in the order that fails fastest: lint; the Release tree's native and script suites;
# the native suites under AddressSanitizer and under ThreadSanitizer, with the checks of
# UndefinedBehaviorSanitizer split between the two; then the prebuilds for x86-64 and ARM64 (the
# arm64 native suites under qemu), the checks of the prebuilt files, the clean-machine check, the
# arm64 app under qemu, the leak check and the fuzz targets. Each phase prints its name and how
# long it took, and a summary at the end. Needs scripts/setup-cross.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
summary=()

phase() {  # name, command...
  local name=$1 started=$SECONDS
  shift
  echo "== $name"
  "$@"
  local took=$((SECONDS - started))
  summary+=("$(printf '%-34s %4d s' "$name" "$took")")
  echo "== $name: ${took} s"
}

# A second build of an unchanged tree must compile and link nothing: what npm run build does after
# npm run test:quick (or npm ci before npm test).
rebuild_does_nothing() {
  local output
  output=$(npm run --silent build)
  if grep -E 'Building|Linking' <<<"$output"; then
    echo "npm run build did work on an unchanged build/Release" >&2
    return 1
  fi
}

sanitized() {  # name, sanitizers
  cmake -S . -B "build/$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=ON \
    -DCORVANE_WARNINGS_AS_ERRORS=ON -DCORVANE_SANITIZE="$2" >/dev/null
  cmake --build "build/$1" --target native_tests -j"$jobs"
  ctest --test-dir "build/$1" --output-on-failure -j"$jobs"
}
# UBSan's checks are compiled once: its vptr check in the AddressSanitizer tree, the others in the
# ThreadSanitizer tree (CMakeLists.txt says why vptr stays apart). A report stops either run.
ubsan_options=halt_on_error=1:print_stacktrace=1
asan() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=$ubsan_options \
    sanitized asan address,vptr
}
tsan() {
  local -x TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/test/native/tsan.supp"
  local -x UBSAN_OPTIONS=$ubsan_options
  # ThreadSanitizer wants the classic address-space layout on kernels with high mmap entropy;
  # setarch -R turns randomization off where the sandbox allows it.
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R bash -c "$(declare -f sanitized); jobs=$jobs; sanitized tsan thread,undefined"
  else
    sanitized tsan thread,undefined
  fi
}

# The script suites but the one that checks the prebuilt files, which runs once they are made.
# Most files wait more than they compute (valgrind, child processes, timers), so at least four
# run side by side, also on two cores, where node --test would run one at a time.
script_suites() {
  find test/js -name '*.test.js' ! -path test/js/shipping/prebuilds.test.js -print0 | sort -z |
    xargs -0 node --test --test-concurrency="$((jobs > 4 ? jobs : 4))"
}

phase lint scripts/lint.sh
phase 'Release build' scripts/build.sh
phase 'rebuild does nothing' rebuild_does_nothing
phase 'Release native suites' ctest --test-dir build/Release --output-on-failure -j"$jobs"
phase 'Release script suites' script_suites
phase 'native suites, ASan+UBSan vptr' asan
phase 'native suites, TSan+UBSan' tsan
phase 'prebuilds, arm64 suites (qemu)' scripts/prebuild.sh --tests
phase 'prebuilt files' node --test test/js/shipping/prebuilds.test.js
phase 'clean machine' scripts/clean-machine-check.sh
phase 'arm64 app (qemu)' scripts/test-arm64-node.sh
phase 'leak check (valgrind)' scripts/leak_check.sh
phase 'fuzz targets' scripts/fuzz.sh

echo '== every phase passed'
printf '%s\n' "${summary[@]}"
echo "total: $((SECONDS / 60)) min $((SECONDS % 60)) s"
