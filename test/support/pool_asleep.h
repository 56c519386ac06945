#pragma once

// Waits until every worker of a pool sleeps, as the pool itself tells it: it refuses a job for an
// awake worker. A test of what uses the pool (not of that refusal) waits for this instead of a
// pause guessed long enough for the workers' spin, which a busy or emulated machine outlasts.

#include <chrono>
#include <functional>
#include <thread>

#include "tasks/thread_pool.h"

namespace tasks::testing {

inline void WaitUntilEveryWorkerSleeps(ThreadPool& pool) {
  for (;;) {
    std::function<void()> probe = [] {};
    if (!pool.submitIfAwake(probe)) return;
    // A worker that took the probe spins for the next job before it sleeps: give it the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tasks::testing
