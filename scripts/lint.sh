#!/usr/bin/env bash
# Checks formatting and lint, and changes nothing: clang-format (the root .clang-format) over
# every C and C++ file, no include that climbs folders in src/ and test/, and Biome (biome.json)
# over the script code. scripts/format.sh fixes what it can.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  xargs -0 -r clang-format --style=file --dry-run --Werror
# A header is reached through the include roots of the target's layers (cmake/layers.cmake) or a
# folder its target names, never by a path that climbs out of a folder: the layer probes cannot
# see such an include. Files not yet added count too.
if git grep --untracked -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*/)?\.\./' -- src test; then
  echo 'lint: include headers by "<layer>/<header>.h" or through an include folder, not "../"' >&2
  exit 1
fi
npx --no-install biome check lib test scripts bench examples
