#!/usr/bin/env bash
# Runs arm64 builds with an arm64 Node (Debian's nodejs:arm64, Node 18 with Node-API 9) under qemu.
# By default: the arm64 prebuilds, packed and installed in a fresh app, load there, make a purchase
# against TestSession and read the memory-pressure level. With --suites: the script suites against
# the arm64 build (build/linux-arm64, from scripts/prebuild.sh --tests), mounted over
# build/Release for the run. The Node comes from scripts/arm64-node.sh. qemu runs arm64 programs,
# child processes too, through a binfmt handler that exists only inside this script's own user
# namespace. Needs scripts/setup-cross.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
suites=0
for arg in "$@"; do
  case "$arg" in
    --suites) suites=1 ;;
  esac
done
root=$(scripts/arm64-node.sh)

if ((suites)); then
  if ! grep -q '^CORVANE_TESTS:BOOL=ON' build/linux-arm64/CMakeCache.txt 2>/dev/null; then
    echo "arm64 node: build/linux-arm64 has no tests; run scripts/prebuild.sh --tests" >&2
    exit 1
  fi
  # The packages test installs through a source build, which makes x86-64 binaries here.
  mapfile -t files < <(find test/js -name '*.test.js' ! -path '*/packages/packages.test.js' | sort)
  run="mount --bind build/linux-arm64 build/Release && node --test ${files[*]}"
else
  app=$(mktemp -d)
  trap 'rm -rf "$app"' EXIT
  cp test/clean_machine/app.js examples/Products.storekit "$app/"
  echo '{ "name": "app", "version": "1.0.0", "private": true }' >"$app/package.json"
  mapfile -t tarballs < <(node scripts/pack.js --prebuilds)
  (cd "$app" && npm install --ignore-scripts --offline --no-audit --no-fund --loglevel=error "${tarballs[@]}")
  run="cd '$app' && node app.js"
fi

# The qemu handler for arm64 executables and the bind mount live and die with the namespace; the
# arm64 loader finds Node's libraries through QEMU_LD_PREFIX.
QEMU_LD_PREFIX=$root PATH=$root/usr/bin:$PATH unshare --user --map-root-user --mount bash -ec "
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  cat /usr/lib/binfmt.d/qemu-aarch64.conf >/proc/sys/fs/binfmt_misc/register
  test \"\$(node -p process.arch)\" = arm64
  $run
"
