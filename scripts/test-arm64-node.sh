#!/usr/bin/env bash
# Runs arm64 builds with an arm64 Node (Debian's nodejs:arm64, Node 18 with Node-API 9) under qemu.
# By default: the arm64 prebuilds, packed and installed in a fresh app, load there, make a purchase
# against TestSession and read the memory-pressure level. With --suites: the script suites against
# the arm64 build (build/linux-arm64, from scripts/prebuild.sh --tests), mounted over
# build/Release for the run (test files may be named after --suites; all by default). The Node comes
# from scripts/arm64-node.sh. qemu runs arm64 programs, child processes too, through a binfmt
# handler that exists only inside this script's own user namespace. Needs scripts/setup-cross.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
suites=0
files=()
for arg in "$@"; do
  case "$arg" in
    --suites) suites=1 ;;
    *) files+=("$arg") ;;
  esac
done
root=$(scripts/arm64-node.sh)

# Runs a command with arm64 programs, child processes too, run by qemu. The qemu handler for arm64
# executables and any mount the command makes live and die with the namespace; the arm64 loader
# finds Node's libraries through QEMU_LD_PREFIX.
arm64() {  # command...
  QEMU_LD_PREFIX=$root PATH=$root/usr/bin:$PATH unshare --user --map-root-user --mount bash -ec '
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    cat /usr/lib/binfmt.d/qemu-aarch64.conf >/proc/sys/fs/binfmt_misc/register
    test "$(node -p process.arch)" = arm64
    "$@"' arm64 "$@"
}

# The test files of the failing tests in a TAP log of node --test.
failing_files() {  # log
  awk '/^ *not ok / { failed = 1 }
       failed && /^ *location: / { sub(/^ *location: .\/?/, "/"); sub(/:[0-9]+:[0-9]+.$/, ""); print; failed = 0 }' "$1" |
    sort -u
}

if ((suites)); then
  if ! grep -q '^CORVANE_TESTS:BOOL=ON' build/linux-arm64/CMakeCache.txt 2>/dev/null; then
    echo "arm64 node: build/linux-arm64 has no tests; run scripts/prebuild.sh --tests" >&2
    exit 1
  fi
  # Left out: the packages test installs through a source build, which makes x86-64 binaries
  # here; the leak test runs Node under the build host's valgrind, which runs x86-64 programs only.
  if ((${#files[@]} == 0)); then
    mapfile -t files < <(find "$PWD/test/js" -name '*.test.js' ! -path '*/packages/packages.test.js' \
      ! -path '*/host_safety/leaks.test.js' | sort)
  fi
  # Emulation runs every thread many times slower, and a few tests wait on real timers with
  # deadlines made for native speed: the files of the tests that fail get two more tries. A fault
  # of the arm64 code fails every try.
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  for try in 1 2 3; do
    if arm64 sh -c 'mount --bind build/linux-arm64 build/Release && exec node --test --test-reporter=tap "$@"' \
      node "${files[@]}" | tee "$log"; then
      exit 0
    fi
    mapfile -t files < <(failing_files "$log")
    if ((${#files[@]} == 0)); then exit 1; fi
    echo "arm64 node: try $try of 3 failed in ${files[*]}" >&2
  done
  exit 1
fi

app=$(mktemp -d)
trap 'rm -rf "$app"' EXIT
cp test/clean_machine/app.js examples/Products.storekit "$app/"
echo '{ "name": "app", "version": "1.0.0", "private": true }' >"$app/package.json"
mapfile -t tarballs < <(node scripts/pack.js --prebuilds)
(cd "$app" && npm install --ignore-scripts --offline --no-audit --no-fund --loglevel=error "${tarballs[@]}")
arm64 sh -c 'cd "$1" && exec node app.js' app "$app"
