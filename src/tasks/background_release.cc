#include "tasks/background_release.h"

#include <utility>

namespace tasks {

BackgroundRelease::BackgroundRelease(ThreadPool& pool) : pool_(pool) {}

BackgroundRelease& BackgroundRelease::shared() {
  static BackgroundRelease* release = new BackgroundRelease(ThreadPool::shared());
  return *release;
}

void BackgroundRelease::release(std::shared_ptr<const void> object) {
  if (!object) return;
  bool queueJob = false;
  {
    std::lock_guard lock(pending_->mutex);
    // Objects waiting means a job is queued that has not taken them yet.
    queueJob = pending_->objects.empty();
    pending_->objects.push_back(std::move(object));
  }
  if (!queueJob) return;
  // Lazily: the workers are up while answers are being settled, and a wake would cost the
  // caller more than the release saves it.
  pool_.submitLazily([pending = pending_] {
    std::vector<std::shared_ptr<const void>> objects;
    {
      std::lock_guard lock(pending->mutex);
      objects.swap(pending->objects);
    }
    // Dropped here, the lock let go, so that callers never wait on a destructor.
  });
}

}  // namespace tasks
