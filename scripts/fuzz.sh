#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UBSan (build/fuzz) and
# runs them from their seed corpora (test/fuzz/<target>/corpus).
#   scripts/fuzz.sh                  every target for 30 s, side by side: what npm test runs
#   scripts/fuzz.sh TARGET [SECONDS] one target, 600 s unless told
# A crash, leak, sanitizer report or hang fails the run; the input that did it is kept in
# build/fuzz/artifacts/, and the inputs found along the way in build/fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(configuration service_requests base64 uuid purchase_options)
seconds=30
if (($# > 0)); then
  targets=("$1")
  seconds=${2:-600}
fi
jobs=$(nproc)
((jobs > 8)) && jobs=8

cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build/fuzz --target fuzz_targets -j"$jobs" >/dev/null
mkdir -p build/fuzz/artifacts

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run() {
  local target=$1
  mkdir -p "build/fuzz/corpus/$target"
  # New inputs go to the first folder; the seeds in the repository are only read.
  "build/fuzz/fuzzers/${target}_fuzzer" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" \
    "build/fuzz/corpus/$target" "test/fuzz/$target/corpus" >"build/fuzz/$target.log" 2>&1
}
pids=()
for target in "${targets[@]}"; do
  run "$target" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$target.log")
    echo "fuzz: $target: ${runs:-?} inputs in ${seconds} s, no fault"
  else
    failed=1
    echo "fuzz: $target FAILED (build/fuzz/$target.log):"
    grep -v '^#[0-9]' "build/fuzz/$target.log" | tail -40
  fi
done
exit "$failed"
