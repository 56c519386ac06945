#pragma once

// Node unloads an addon that only a Worker loaded once that Worker ends, while process-wide
// threads (the worker pool, the store's timer, the memory-pressure monitor) may still hold
// callbacks whose code lives in it. An addon therefore pins itself at registration: it stays
// mapped for the rest of the process, and so do the libraries it links.

#include <dlfcn.h>

namespace nodeapi {

// Pins the loaded object whose code holds `address` (pass a function of the addon itself). False
// when `address` is in no loaded object or the object cannot be pinned.
inline bool KeepModuleLoaded(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  // RTLD_NOLOAD finds the object already mapped; RTLD_NODELETE keeps it mapped past every
  // dlclose. The handle is deliberately never closed.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace nodeapi
