#!/usr/bin/env bash
# Makes build/arm64-node/, a root holding Debian's arm64 Node (nodejs:arm64, Node 18 with
# Node-API 9) and the libraries it loads, and prints its path. The packages are downloaded with
# apt-get download once and unpacked there; nothing is installed. qemu runs that Node with the
# root as its library prefix (QEMU_LD_PREFIX).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build/arm64-node
packages=(nodejs:arm64 libnode108:arm64 libuv1:arm64 libc-ares2:arm64 libbrotli1:arm64
          libnghttp2-14:arm64 zlib1g:arm64 libicu72:arm64 libssl3:arm64 libc6:arm64
          libstdc++6:arm64 libgcc-s1:arm64 node-acorn node-cjs-module-lexer node-undici)
if [[ ! -f $root/.made ]]; then
  rm -rf "$root" && mkdir -p "$root/debs"
  echo "arm64 node: downloading Debian's nodejs:arm64 and the libraries it needs" >&2
  (cd "$root/debs" && apt-get download -q=2 "${packages[@]}" 2>/dev/null)
  for deb in "$root"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
  touch "$root/.made"
fi
echo "$root"
