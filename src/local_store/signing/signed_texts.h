#pragma once

// Where the store keeps the signed texts of its records (each JWS and payload JSON). They live as
// long as the history, so each signing thread copies them into large blocks of its own rather
// than into an allocation each: a thread's heap grows by the page as long-lived allocations
// come, and each growth is a system call that takes the process's memory-map lock for writing,
// on which the signing threads queued. A block is freed with the last text in it; a thread keeps
// one block partly filled at most.

#include <string_view>

#include "billing/store_kit.h"

namespace local_store {

storekit::SharedString KeepSignedText(std::string_view text);
storekit::SharedBytes KeepSignedBytes(std::string_view bytes);

}  // namespace local_store
