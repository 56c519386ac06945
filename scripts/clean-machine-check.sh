#!/usr/bin/env bash
# Installs the x64 package tarballs into a minimal Debian root that holds only Node (no compiler,
# none of our -dev packages) and runs test/clean_machine/app.js there: every addon loads from its
# prebuild, a purchase against TestSession succeeds and the memory-pressure level reads. The
# root is made once with mmdebstrap and kept under build/clean-machine/; each run starts from a
# fresh copy of it. Needs root, scripts/setup-cross.sh and the prebuilds (scripts/prebuild.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
base=build/clean-machine/debian
root=build/clean-machine/root

if [[ ! -f $base/.made ]]; then
  rm -rf "$base"
  echo "clean machine: making a minimal Debian root (mmdebstrap --variant=minbase bookworm)"
  mkdir -p "$base"
  # mmdebstrap fetches and unpacks with apt and dpkg at once: about half of debootstrap's time.
  mmdebstrap --quiet --variant=minbase bookworm "$PWD/$base" http://deb.debian.org/debian
  touch "$base/.made"
fi
rm -rf "$root"
cp -a "$base" "$root"

# Node: the host's own binary, the libraries it needs that the root lacks, and npm beside it.
node=$(readlink -f "$(command -v node)")
cp "$node" "$root/usr/bin/node"
for lib in $(ldd "$node" | awk '$2 == "=>" { print $3 }'); do
  if [[ ! -e $root$lib ]]; then cp -L "$lib" "$root$lib"; fi
done
npm_dir=$(dirname "$(dirname "$(readlink -f "$(command -v npm)")")")
mkdir -p "$root/usr/lib/node_modules"
cp -a "$npm_dir" "$root/usr/lib/node_modules/npm"
ln -s ../lib/node_modules/npm/bin/npm-cli.js "$root/usr/bin/npm"
for tool in cc gcc g++ c++ cmake make; do
  if chroot "$root" sh -c "command -v $tool" >/dev/null; then
    echo "clean machine: the root has $tool" >&2
    exit 1
  fi
done

mkdir -p "$root/packages"
for tarball in $(node scripts/pack.js --prebuilds); do cp "$tarball" "$root/packages/"; done

# Two fresh apps: one installs with scripts off, one with the packages' install scripts, which
# must find their prebuild and compile nothing (there is no compiler to compile with).
for flags in --ignore-scripts ""; do
  app=$root/app
  rm -rf "$app" && mkdir -p "$app"
  cp test/clean_machine/app.js examples/Products.storekit "$app/"
  echo '{ "name": "app", "version": "1.0.0", "private": true }' >"$app/package.json"
  # /proc and /sys for the loaded-file list and the memory-pressure sources; the mounts end with
  # the namespace. Nothing of this machine's environment goes in.
  unshare --mount --propagation private --fork bash -ec "
    mount -t proc proc '$root/proc'
    mount --rbind /sys '$root/sys'
    chroot '$root' env -i PATH=/usr/bin:/bin HOME=/root sh -ec 'cd /app
      npm install $flags --offline --no-audit --no-fund --loglevel=error /packages/*.tgz
      test ! -e node_modules/corvane/build && test ! -e node_modules/tidewell/build
      node app.js'
  "
  echo "clean machine: passed with npm install ${flags:-and its install scripts}"
done
