#pragma once

// A blocking read of a stream, for tests that may hold their thread while they wait.

#include <future>
#include <optional>
#include <utility>

#include "tasks/async_stream.h"
#include "tasks/cancellation.h"

namespace tasks {

// Waits for `stream`'s next element: none once it has ended or `cancellation` was cancelled.
template <class T>
std::optional<T> NextBlocking(AsyncStream<T>& stream, const CancellationPtr& cancellation) {
  std::promise<std::optional<T>> promise;
  auto future = promise.get_future();
  stream.next(cancellation,
              [&promise](std::optional<T> element) { promise.set_value(std::move(element)); });
  return future.get();
}

}  // namespace tasks
