#!/usr/bin/env bash
# Installs what the prebuilds need beyond the plain build, when any is missing, and says which:
# the ARM64 cross compiler with Debian's arm64 multiarch libraries, qemu to run arm64 programs,
# patchelf to point the libraries that ship beside the addons at each other, icupkg to cut ICU's
# data, and mmdebstrap for the clean-machine check. Run as root (or with sudo available).
set -euo pipefail
# The -dev packages the arm64 build compiles and links against, as Debian names them (installed
# for arm64): the libraries of scripts/setup.sh that are not headers alone. A library the build
# comes to need goes here; scripts/prebuild.sh copies the shared libraries the addons load beside
# them by itself. Boost's headers are the same for every architecture: the host's serve.
arm64_dev=(libssl-dev libicu-dev uuid-dev libsqlite3-dev libgtest-dev libgmock-dev)
packages=(g++-aarch64-linux-gnu qemu-user-static mmdebstrap patchelf icu-devtools libc6:arm64
          "${arm64_dev[@]/%/:arm64}")
sudo=""
if [[ $(id -u) != 0 ]]; then sudo=sudo; fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "setup-cross: adding the arm64 architecture to dpkg"
  $sudo dpkg --add-architecture arm64
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "setup-cross: every package the prebuilds need is installed"
  exit 0
fi
echo "setup-cross: installing missing packages: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup-cross: installed ${missing[*]}"
