#!/usr/bin/env bash
# Runs a representative subset of the script suites under valgrind's memcheck, side by side, and
# fails on any definite leak outside the host's own frames (test/leak/node.supp). The suites'
# child processes run without valgrind. Logs: build/leak/<suite>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
suites=(
  binding/completion_bridge binding/conversions binding/requests binding/service_object
  messages/responses messages/transactions service/purchase service/transactions
  testing/deliver testing/purchases testing/session testing/jws testing/store_file
)
mkdir -p build/leak
run() {
  valgrind --quiet --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --error-exitcode=99 --num-callers=40 --suppressions=test/leak/node.supp \
    node "test/js/$1.test.js" >"build/leak/${1//\//_}.log" 2>&1
}
# A short run of the seeded fuzzer too: its abandoned, thrown and settled calls in one process.
run_fuzzer() {
  valgrind --quiet --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --error-exitcode=99 --num-callers=40 --suppressions=test/leak/node.supp \
    node --expose-gc test/js/fuzz/random_calls.js 7 1500 60 >build/leak/fuzz_random_calls.log 2>&1
}
pids=()
names=()
for suite in "${suites[@]}"; do
  run "$suite" &
  pids+=($!)
  names+=("$suite")
done
run_fuzzer &
pids+=($!)
names+=(fuzz/random_calls)
failed=0
for i in "${!pids[@]}"; do
  log="build/leak/${names[$i]//\//_}.log"
  if wait "${pids[$i]}"; then
    echo "leak check: ${names[$i]}: no definite leak"
  else
    failed=1
    echo "leak check: ${names[$i]} FAILED ($log):"
    grep -E '^==[0-9]+==' "$log" | head -60
  fi
done
exit "$failed"
