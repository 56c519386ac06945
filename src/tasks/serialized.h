#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace tasks {

// An object whose operations run one at a time, each to its end. The lock is held only while
// `fn` runs, so `fn` must neither wait for the store nor call a completion.
template <class T>
class Serialized {
 public:
  template <class... Args>
  explicit Serialized(Args&&... args) : value_(std::forward<Args>(args)...) {}

  template <class Fn>
  decltype(auto) withLock(Fn&& fn) {
    Turn turn(*this);
    return std::forward<Fn>(fn)(value_);
  }

  template <class Fn>
  decltype(auto) withLock(Fn&& fn) const {
    Turn turn(*this);
    return std::forward<Fn>(fn)(std::as_const(value_));
  }

  // Lets callers assert that they never call out (a completion, the store) while holding the lock.
  bool isHeldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  class Turn {
   public:
    explicit Turn(const Serialized& object) : object_(object) {
      object_.mutex_.lock();
      object_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~Turn() {
      object_.owner_.store(std::thread::id(), std::memory_order_relaxed);
      object_.mutex_.unlock();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    const Serialized& object_;
  };

  mutable std::mutex mutex_;
  mutable std::atomic<std::thread::id> owner_{};
  T value_;
};

}  // namespace tasks
