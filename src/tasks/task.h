#pragma once

#include <functional>
#include <memory>

#include "tasks/cancellation.h"
#include "tasks/thread_pool.h"

namespace tasks {

// Starts `body` as a background task on the shared pool; nobody waits for it.
inline void Detached(std::function<void()> body) { ThreadPool::shared().submit(std::move(body)); }

}  // namespace tasks
