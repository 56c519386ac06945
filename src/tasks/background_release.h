#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "tasks/thread_pool.h"

namespace tasks {

// Drops objects on a pool worker instead of the caller's thread. An answer is settled on the
// script thread, but its texts were allocated on the workers; freeing them there costs the
// script thread the destructors and a wait on the workers' allocator arenas. Objects dropped
// while a release is queued go with it, so a burst of drops costs one job. The job goes only to
// a worker that is up; with every worker asleep, or no memory to queue them, the objects go on
// the caller's thread.
class BackgroundRelease {
 public:
  explicit BackgroundRelease(ThreadPool& pool);
  BackgroundRelease(const BackgroundRelease&) = delete;
  BackgroundRelease& operator=(const BackgroundRelease&) = delete;

  // On the shared pool; never destroyed, as the pool.
  static BackgroundRelease& shared();

  // Takes this reference; the object goes when its last one does. Objects whose destructors need
  // the caller's thread (script values) must not come here.
  void release(std::shared_ptr<const void> object) noexcept;
  // Takes every reference in `objects`, which it leaves empty: objects dropped together cost one
  // lock rather than one each.
  void release(std::vector<std::shared_ptr<const void>>& objects) noexcept;

 private:
  struct Pending {
    std::mutex mutex;
    std::vector<std::shared_ptr<const void>> objects;
  };

  // Queues the job that drops what is pending, or drops it here.
  void queueJob() noexcept;

  ThreadPool& pool_;
  // Shared with the queued job, which may outlive this object.
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace tasks
