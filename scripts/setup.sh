#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is missing, and says
# which. Run as root (or with sudo available).
set -euo pipefail
# clang-14 and libclang-rt-14-dev build the fuzz targets (libFuzzer); valgrind runs the leak check;
# clang-format checks the formatting of the C and C++ code (npm run lint); libsqlite3-dev holds
# the SQLite archive of the local store's file.
# libboost1.74-dev holds Boost.Beast and Boost.Asio, the HTTP of the store's server side, which
# it uses as headers alone.
# chromium runs the Transaction Manager page's browser tests (headless, driven by playwright-core).
packages=(cmake g++ nodejs npm pkg-config libssl-dev uuid-dev libicu-dev nlohmann-json3-dev
          libsqlite3-dev libboost1.74-dev chromium
          libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev valgrind
          clang-format)
# This machine's architecture: once scripts/setup-cross.sh has added the arm64 copies of the -dev
# packages, a bare name means both to dpkg -s, which then fails as if neither were installed.
arch=$(dpkg --print-architecture)
installed() {  # package
  local states
  states=$(dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$1" 2>/dev/null) || return 1
  grep -qE "^($arch|all) installed$" <<<"$states"
}
missing=()
for p in "${packages[@]}"; do
  # Node may come from elsewhere than Debian; only its presence matters.
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null; then continue; fi
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "setup: every package the build needs is installed"
  exit 0
fi
echo "setup: installing missing packages: ${missing[*]}"
sudo=""
if [[ $(id -u) != 0 ]]; then sudo=sudo; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
echo "setup: installed ${missing[*]}"
