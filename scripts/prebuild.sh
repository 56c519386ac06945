#!/usr/bin/env bash
# Builds the files each package ships, for linux-x64 and linux-arm64 (cross-compiled), into
# build/prebuilds/<package>/linux-<arch>/, where scripts/pack.js picks them up. Every library an
# addon needs beyond the C and C++ runtimes is copied beside it and found through $ORIGIN, so the
# files run on a machine without our -dev packages. With --tests the arm64 native suites are
# built too and run under qemu, those that run inside Node in Debian's arm64 Node
# (scripts/arm64-node.sh). Needs scripts/setup-cross.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
for arg in "$@"; do
  case "$arg" in
    --tests) tests=ON ;;
  esac
done

# What each package ships of a build's out/ folder.
declare -A shipped=([corvane]="corvane.node testing.node libcorvane_local_store.so"
                    [tidewell]="tidewell.node")

# Libraries every Linux machine with glibc and libstdc++ has: never copied.
is_runtime() {
  [[ $1 =~ ^(libc|libm|libdl|libpthread|librt)\.so\.[0-9]+$ || $1 =~ ^ld-linux ||
     $1 == libstdc++.so.6 || $1 == libgcc_s.so.1 ]]
}

# Copies into `dir` every library its files need that is neither a runtime nor already there,
# from the architecture's multiarch folder, until nothing is missing. Every file there gets the
# run path $ORIGIN, so that what it needs resolves beside it (a run path serves only the
# dependencies of the file that carries it).
bundle_libraries() {  # dir, multiarch library folder
  local dir=$1 libdir=$2 copied=1 file lib
  while ((copied)); do
    copied=0
    for file in "$dir"/*; do
      for lib in $(readelf -d -W "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
        if is_runtime "$lib" || [[ -e $dir/$lib ]]; then continue; fi
        cp -L "$libdir/$lib" "$dir/$lib"
        copied=1
      done
    done
  done
  for file in "$dir"/*; do
    if [[ $(patchelf --print-rpath "$file") != '$ORIGIN' ]]; then
      patchelf --set-rpath '$ORIGIN' "$file"
    fi
  done
}

# ICU's data, cut to what price formatting and locale identifiers use: locale bundles, currencies,
# plurals, numbering systems and the supplemental tables stay; collation, break iteration,
# display names, units, time zones, transliteration, rule-based numbers and legacy converters go.
# The cut package is built into a library of the same name and symbol, as ICU's own is.
icu_data_dropped='^(brkitr|coll|lang|rbnf|region|translit|unit|zone)/|\.(cnv|spp|cfu)$|^unames\.icu$|^(zoneinfo64|metaZones|timezoneTypes|windowsZones)\.res$'
trim_icu_data() {  # dir, C compiler for the target
  local dir=$1 cc=$2 file
  file=$(cd "$dir" && ls libicudata.so.* 2>/dev/null) || return 0
  local major=${file##*.} work
  work=$(mktemp -d)
  local symbol=icudt${major}_dat package=icudt${major}l.dat  # icupkg wants the package's own name
  mkdir "$work/full" "$work/cut"
  # The data is one symbol in .rodata: its bytes sit at the symbol's address less the section's
  # (readelf gives large sizes in hex, small ones in decimal).
  read -r value size < <(readelf -s -W "$dir/$file" | awk -v s="$symbol" '$8 == s { print $2, $3; exit }')
  read -r address offset < <(readelf -S -W "$dir/$file" | sed -n 's/.*\] \.rodata \+PROGBITS \+\([0-9a-f]*\) \([0-9a-f]*\).*/\1 \2/p')
  dd if="$dir/$file" of="$work/full/$package" iflag=skip_bytes,count_bytes bs=1M status=none \
    skip=$((0x$value - 0x$address + 0x$offset)) count=$((size))
  icupkg -l "$work/full/$package" | grep -E "$icu_data_dropped" >"$work/dropped.txt"
  icupkg -r "$work/dropped.txt" "$work/full/$package" "$work/cut/$package"
  cat >"$work/data.S" <<ASM
  .section .rodata
  .balign 16
  .globl $symbol
  .type $symbol, %object
$symbol:
  .incbin "$work/cut/$package"
  .size $symbol, . - $symbol
  .section .note.GNU-stack, "", %progbits
ASM
  "$cc" -shared -nostdlib -Wl,-soname,"$file" -o "$dir/$file" "$work/data.S"
  rm -rf "$work"
}

# Copies the shipped files of a build tree into build/prebuilds/<package>/linux-<arch>/, stripped,
# with the libraries they need.
ship() {  # arch (Node's name), multiarch triplet, build tree, tool prefix ("" for this machine's)
  local arch=$1 triplet=$2 tree=$3 prefix=$4
  local strip=${prefix}strip cc=${prefix}gcc
  for package in "${!shipped[@]}"; do
    local dir=build/prebuilds/$package/linux-$arch
    rm -rf "$dir" && mkdir -p "$dir"
    for file in ${shipped[$package]}; do
      "$strip" --strip-unneeded -o "$dir/$file" "$tree/out/$file"
    done
    bundle_libraries "$dir" "/usr/lib/$triplet"
    trim_icu_data "$dir" "$cc"
  done
}

# x64: the repository's Release tree, which npm test builds and runs the suites on. Its addons
# are compiled as a package's own build compiles them (the tests are targets of their own).
scripts/build.sh
ship x64 x86_64-linux-gnu build/Release ""

# arm64: a cross-compiled tree of its own, with the native suites when asked.
arm64_configure=(-DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=$tests -DCORVANE_WARNINGS_AS_ERRORS=ON
                 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
if [[ $tests == ON ]]; then
  arm64_configure+=(-DCORVANE_TARGET_NODE_ROOT="$(scripts/arm64-node.sh)")
fi
cmake -S . -B build/linux-arm64 "${arm64_configure[@]}" >/dev/null
if [[ $tests == ON ]]; then
  cmake --build build/linux-arm64 -j"$(nproc)"
else
  cmake --build build/linux-arm64 -j"$(nproc)" --target corvane testing tidewell
fi
ship arm64 aarch64-linux-gnu build/linux-arm64 aarch64-linux-gnu-
if [[ $tests == ON ]]; then
  ctest --test-dir build/linux-arm64 --output-on-failure -j"$(nproc)"
fi
ls -l build/prebuilds/*/linux-*
