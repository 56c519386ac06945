#include "tasks/cancellation.h"

#include <vector>

namespace tasks {

bool Cancellation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Cancellation::cancel() {
  std::map<HandlerId, std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    handlers.swap(handlers_);
  }
  for (auto& [id, handler] : handlers) handler();
}

Cancellation::HandlerId Cancellation::onCancel(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      const HandlerId id = nextId_++;
      handlers_.emplace(id, std::move(handler));
      return id;
    }
  }
  handler();
  return 0;
}

}  // namespace tasks
