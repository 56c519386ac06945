#!/usr/bin/env bash
# Formats every C and C++ file with clang-format and the script code with Biome, applying
# Biome's safe lint fixes too. What remains is for scripts/lint.sh to report.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 -r clang-format --style=file -i
npx --no-install biome check --write lib test scripts bench examples
