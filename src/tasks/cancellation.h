#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tasks {

// The cancellation state of one task. Cancelling runs the registered handlers once, on the
// cancelling thread, so that a task waiting on a stream is woken at once.
class Cancellation {
 public:
  using HandlerId = std::uint64_t;

  bool isCancelled() const;
  void cancel();
  // Runs `handler` at cancellation, or at once (on this thread) when already cancelled; the id
  // is 0 in that case.
  HandlerId onCancel(std::function<void()> handler);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  HandlerId nextId_ = 1;
  std::map<HandlerId, std::function<void()>> handlers_;
};

using CancellationPtr = std::shared_ptr<Cancellation>;

// The handle of a started task; it serves only to cancel the task.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(CancellationPtr cancellation) : cancellation_(std::move(cancellation)) {}
  void cancel() const {
    if (cancellation_) cancellation_->cancel();
  }
  const CancellationPtr& cancellation() const { return cancellation_; }

 private:
  CancellationPtr cancellation_;
};

}  // namespace tasks
