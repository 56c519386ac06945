#include "tasks/background_release.h"

#include <iterator>
#include <utility>

namespace tasks {

BackgroundRelease::BackgroundRelease(ThreadPool& pool) : pool_(pool) {}

BackgroundRelease& BackgroundRelease::shared() {
  static BackgroundRelease* release = new BackgroundRelease(ThreadPool::shared());
  return *release;
}

// A release that cannot be queued (out of memory) drops its objects on the caller's thread:
// releasing is only ever cheaper, never needed.
void BackgroundRelease::release(std::shared_ptr<const void> object) noexcept {
  if (!object) return;
  bool queueJob = false;
  try {
    std::lock_guard lock(pending_->mutex);
    // Objects waiting means a job is queued that has not taken them yet.
    queueJob = pending_->objects.empty();
    pending_->objects.push_back(std::move(object));
  } catch (...) {
    return;
  }
  if (queueJob) this->queueJob();
}

void BackgroundRelease::release(std::vector<std::shared_ptr<const void>>& objects) noexcept {
  if (objects.empty()) return;
  bool queueJob = false;
  try {
    std::lock_guard lock(pending_->mutex);
    queueJob = pending_->objects.empty();
    if (queueJob) {
      pending_->objects.swap(objects);
    } else {
      pending_->objects.reserve(pending_->objects.size() + objects.size());
      std::move(objects.begin(), objects.end(), std::back_inserter(pending_->objects));
    }
  } catch (...) {
    queueJob = false;
  }
  objects.clear();
  if (queueJob) this->queueJob();
}

void BackgroundRelease::queueJob() noexcept {
  try {
    std::function<void()> job = [pending = pending_] {
      std::vector<std::shared_ptr<const void>> objects;
      {
        std::lock_guard lock(pending->mutex);
        objects.swap(pending->objects);
      }
      // Dropped here, the lock let go, so that callers never wait on a destructor.
    };
    // Only to a worker that is up: a wake would cost the caller more than the release saves it
    // (small answers settled one by one). With every worker asleep the objects go here, those
    // that others added meanwhile too, so that nothing waits for a job that no one will run.
    if (pool_.submitIfAwake(job)) return;
  } catch (...) {
    // No memory for the job: as with every worker asleep.
  }
  std::vector<std::shared_ptr<const void>> objects;
  {
    std::lock_guard lock(pending_->mutex);
    objects.swap(pending_->objects);
  }
}

}  // namespace tasks
