#!/usr/bin/env bash
# Checks formatting and lint, and changes nothing: clang-format (the root .clang-format) over
# every C and C++ file, and Biome (biome.json) over the script code. scripts/format.sh fixes what
# it can.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  xargs -0 -r clang-format --style=file --dry-run --Werror
npx --no-install biome check lib test scripts bench examples
