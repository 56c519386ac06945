# Writes a C++ source that holds files as byte arrays, for ManagerAssets() (run with cmake -P).
# -DOUTPUT=<file.cc> -DBASE=<folder> -DFILES=<names, ;-separated, relative to BASE>
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${BASE}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kFile${index}[] = {${bytes} 0};\n")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "embed_files: no content type for ${name}")
  endif()
  string(APPEND entries "    {\"/${name}\", \"${type}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Made by cmake/embed_files.cmake from ${BASE}; do not edit.
#include \"local_store/server/manager_assets.h\"

namespace local_store {
namespace {
${arrays}
const ManagerAsset kAssets[] = {
${entries}};
}  // namespace

std::span<const ManagerAsset> ManagerAssets() { return kAssets; }

}  // namespace local_store
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
