#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench) and runs each; every one prints its figures and its target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --bench
build=build/bench
echo "== store calls with a history of 100,000 against one of 100"
"$build/bin/store_history_bench"
echo "== worker-backed methods at 100 in flight against fs.promises.stat"
node bench/store/round_trip.js "$build"
echo "== purchase + finish at 100 in flight over a store file against in memory"
node bench/store/store_file_commits.js "$build"
echo "== opening a store file of 100,000 transactions with TestSession.open"
node bench/store/open_large_file.js "$build"
echo "== a catalogue of 10,000 products, and getReceipt while it is built"
node bench/store/large_catalogue.js "$build"
echo "== getReceipt({}) against a bare loop hop and bare async handles"
node bench/binding/get_receipt.js "$build"
echo "== encoding 1,000 subscription products against JSON.parse"
node bench/messages/products.js "$build"
echo "== the verification cache and operations in flight"
"$build/bin/billing_bench"
echo "== memory-pressure monitor: idle CPU and listener delay (about a minute)"
"$build/bin/memory_pressure_bench"
