#!/usr/bin/env bash
# What npm install runs in a package: nothing when a prebuilt binary of the named addon fits this
# platform and processor, a source build otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$(node -p 'process.platform + "-" + process.arch')
if [[ -f "prebuilds/$target/$1.node" ]]; then exit 0; fi
exec scripts/build.sh
