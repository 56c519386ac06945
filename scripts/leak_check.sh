#!/usr/bin/env bash
# Runs a representative subset of the script suites under valgrind's memcheck, side by side, and
# fails on any definite leak outside the host's own frames (test/leak/node.supp). The suites'
# child processes run without valgrind. Logs: build/leak/<group>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
# Node's own start under valgrind costs about as much as a suite, so the suites of one folder run
# in one Node, one after another, as node:test runs the tests of files loaded without --test.
# Folders stay apart: the messages and service suites in one Node have made Node's own teardown
# read a freed Node-API environment (node_napi_env__::DrainFinalizerQueue), which each alone
# never did.
declare -A groups=(
  [binding]="binding/completion_bridge binding/conversions binding/requests binding/service_object"
  [messages]="messages/responses messages/transactions"
  [service]="service/purchase service/transactions"
  [testing]="testing/deliver testing/purchases testing/session testing/jws testing/store_file"
)
valgrind=(valgrind --quiet --leak-check=full --show-leak-kinds=definite
          --errors-for-leak-kinds=definite --error-exitcode=99 --num-callers=40
          --suppressions=test/leak/node.supp)
mkdir -p build/leak
run() {  # group
  local files=() suite
  for suite in ${groups[$1]}; do files+=("test/js/$suite.test.js"); done
  "${valgrind[@]}" node -e 'for (const file of process.argv.slice(1)) require(require("node:path").resolve(file))' \
    "${files[@]}" >"build/leak/$1.log" 2>&1
}
# A short run of the seeded fuzzer too: its abandoned, thrown and settled calls in one process.
run_fuzzer() {
  "${valgrind[@]}" node --expose-gc test/js/fuzz/random_calls.js 7 1500 60 \
    >build/leak/fuzz_random_calls.log 2>&1
}
pids=()
names=()
for group in "${!groups[@]}"; do
  run "$group" &
  pids+=($!)
  names+=("$group")
done
run_fuzzer &
pids+=($!)
names+=(fuzz_random_calls)
failed=0
for i in "${!pids[@]}"; do
  log="build/leak/${names[$i]}.log"
  if wait "${pids[$i]}"; then
    echo "leak check: ${names[$i]}: no definite leak"
  else
    failed=1
    echo "leak check: ${names[$i]} FAILED ($log):"
    grep -E '^==[0-9]+==' "$log" | head -60
  fi
done
exit "$failed"
