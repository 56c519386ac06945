#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tasks/cancellation.h"
#include "tasks/thread_pool.h"

namespace tasks {

// An asynchronous sequence with one reader, like Swift's AsyncStream. Producers `yield` elements
// and `finish`; the reader asks for one element at a time with `next`, whose continuation runs on
// the shared pool with the element, or with none once the stream has ended or the reader's task
// was cancelled. While the reader waits, only its continuation is stored: no thread is held.
template <class T>
class AsyncStream : public std::enable_shared_from_this<AsyncStream<T>> {
 public:
  using Continuation = std::function<void(std::optional<T>)>;

  static std::shared_ptr<AsyncStream> make() {
    return std::shared_ptr<AsyncStream>(new AsyncStream());
  }

  // Ignored once the stream has been finished or has ended.
  void yield(T value) {
    Continuation waiting;
    {
      std::lock_guard lock(mutex_);
      if (ended_ || finished_) return;
      if (!waiting_) {
        buffer_.push_back(std::move(value));
        return;
      }
      waiting = std::exchange(waiting_, nullptr);
    }
    deliver(std::move(waiting), std::move(value));
  }

  // Elements already yielded are still delivered; then the reader sees the end.
  void finish() {
    Continuation waiting;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      if (!buffer_.empty() || !waiting_) return;
      ended_ = true;
      waiting = std::exchange(waiting_, nullptr);
    }
    deliver(std::move(waiting), std::nullopt);
  }

  // True once the reader has seen the end or was cancelled: producers may drop the stream.
  bool isTerminated() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // At most one `next` may be outstanding. Cancelling `cancellation` ends the stream at once: a
  // waiting continuation gets none, and so does every later `next`.
  void next(const CancellationPtr& cancellation, Continuation continuation) {
    watch(cancellation);
    std::optional<T> element;
    {
      std::lock_guard lock(mutex_);
      if (!ended_ && !buffer_.empty()) {
        element = std::move(buffer_.front());
        buffer_.pop_front();
      } else if (!ended_ && !finished_) {
        waiting_ = std::move(continuation);
        return;
      } else {
        ended_ = true;
      }
    }
    deliver(std::move(continuation), std::move(element));
  }

  // The elements buffered now, oldest first, taken at once instead of one `next` (and one task
  // on the pool) each. The end, when it has come, is still for `next` to deliver. Not while a
  // `next` of the same reader is outstanding.
  std::vector<T> takeBuffered() {
    std::lock_guard lock(mutex_);
    if (ended_) return {};
    std::vector<T> taken(std::make_move_iterator(buffer_.begin()),
                         std::make_move_iterator(buffer_.end()));
    buffer_.clear();
    return taken;
  }

  // True once the producer has finished or the stream ended, and nothing is left to take: a
  // reader that took the buffer needs no `next` to learn of the end.
  bool isDrained() const {
    std::lock_guard lock(mutex_);
    return (finished_ || ended_) && buffer_.empty();
  }

 private:
  AsyncStream() = default;

  void watch(const CancellationPtr& cancellation) {
    if (!cancellation) return;
    {
      std::lock_guard lock(mutex_);
      if (watched_.lock() == cancellation) return;
      watched_ = cancellation;
    }
    cancellation->onCancel([weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->cancel();
    });
  }

  void cancel() {
    Continuation waiting;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      buffer_.clear();
      waiting = std::exchange(waiting_, nullptr);
    }
    if (waiting) deliver(std::move(waiting), std::nullopt);
  }

  static void deliver(Continuation continuation, std::optional<T> element) {
    ThreadPool::shared().submit(
        [continuation = std::move(continuation), element = std::move(element)]() mutable {
          continuation(std::move(element));
        });
  }

  mutable std::mutex mutex_;
  std::deque<T> buffer_;
  bool finished_ = false;
  bool ended_ = false;
  Continuation waiting_;
  std::weak_ptr<Cancellation> watched_;
};

}  // namespace tasks
