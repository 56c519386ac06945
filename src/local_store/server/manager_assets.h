#pragma once

// The Transaction Manager page's files (manager_page/), built into the library so that the page
// is served with no files beside it.

#include <cstddef>
#include <span>
#include <string_view>

namespace local_store {

struct ManagerAsset {
  std::string_view path;  // "/index.html", "/manager.js", ...
  const char* contentType;
  const char* data;
  std::size_t size;
};

// Made at build time (cmake/embed_files.cmake).
std::span<const ManagerAsset> ManagerAssets();

}  // namespace local_store
