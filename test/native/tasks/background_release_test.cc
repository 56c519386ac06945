#include "tasks/background_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "failing_allocation.h"
#include "pool_asleep.h"

namespace tasks {
namespace {

using namespace std::chrono_literals;

// Counts its destructions and the threads they ran on.
struct Ledger {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> destroyed{0};

  bool waitFor(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (destroyed.load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

struct Tracked {
  explicit Tracked(Ledger& ledger) : ledger(ledger) {}
  ~Tracked() {
    {
      std::lock_guard lock(ledger.mutex);
      ledger.threads.insert(std::this_thread::get_id());
    }
    ++ledger.destroyed;
  }
  Ledger& ledger;
};

// Holds the pool's one worker until opened.
struct Gate {
  std::promise<void> opened;
  void block(ThreadPool& pool) {
    pool.submit([future = opened.get_future().share()] { future.wait(); });
  }
};

TEST(BackgroundReleaseTest, WhileAWorkerIsUpObjectsGoThereEachOnceWhoeverDropsThem) {
  ThreadPool pool(1);
  Gate gate;
  gate.block(pool);  // busy: up, and looking for jobs once done
  BackgroundRelease release(pool);
  Ledger ledger;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> droppers;
  for (int t = 0; t < kThreads; ++t) {
    droppers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) release.release(std::make_shared<const Tracked>(ledger));
    });
  }
  for (auto& dropper : droppers) dropper.join();
  EXPECT_EQ(ledger.destroyed.load(), 0);
  gate.opened.set_value();
  ASSERT_TRUE(ledger.waitFor(kThreads * kEach));
  std::this_thread::sleep_for(10ms);  // a second destruction would show by now
  EXPECT_EQ(ledger.destroyed.load(), kThreads * kEach);
  std::lock_guard lock(ledger.mutex);
  for (const auto& dropper : droppers) EXPECT_FALSE(ledger.threads.count(dropper.get_id()));
}

TEST(BackgroundReleaseTest, WithEveryWorkerAsleepObjectsGoAtOnceOnTheCaller) {
  ThreadPool pool(2);
  BackgroundRelease release(pool);
  Ledger ledger;
  testing::WaitUntilEveryWorkerSleeps(pool);
  release.release(std::make_shared<const Tracked>(ledger));
  EXPECT_EQ(ledger.destroyed.load(), 1);
  std::lock_guard lock(ledger.mutex);
  EXPECT_TRUE(ledger.threads.count(std::this_thread::get_id()));
}

TEST(BackgroundReleaseTest, ObjectsDroppedTogetherGoLikeObjectsDroppedAlone) {
  // A batch while a release is queued joins it, and a batch with every worker asleep goes on the
  // caller: either way each object goes once, and the caller's batch is left empty.
  ThreadPool pool(1);
  BackgroundRelease release(pool);
  Ledger ledger;
  const auto batch = [&](int count) {
    std::vector<std::shared_ptr<const void>> objects;
    for (int i = 0; i < count; ++i) objects.push_back(std::make_shared<const Tracked>(ledger));
    release.release(objects);
    EXPECT_TRUE(objects.empty());
  };
  Gate gate;
  gate.block(pool);
  release.release(std::make_shared<const Tracked>(ledger));  // queues the job
  batch(16);
  batch(0);
  batch(16);
  EXPECT_EQ(ledger.destroyed.load(), 0);
  gate.opened.set_value();
  ASSERT_TRUE(ledger.waitFor(33));
  {
    std::lock_guard lock(ledger.mutex);
    EXPECT_FALSE(ledger.threads.count(std::this_thread::get_id()));
  }
  testing::WaitUntilEveryWorkerSleeps(pool);
  batch(4);
  EXPECT_EQ(ledger.destroyed.load(), 37);
  std::lock_guard lock(ledger.mutex);
  EXPECT_TRUE(ledger.threads.count(std::this_thread::get_id()));
}

// Releasing is never needed, only cheaper: a caller out of memory to queue its objects (the
// pending list, the job) drops them itself, alone or in a batch, and goes on.
TEST(BackgroundReleaseTest, ObjectsThatCannotBeQueuedGoOnTheCaller) {
  struct OnCaller {
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> destroyed{0}, elsewhere{0};
  };
  struct Counted {  // destroyed without allocating: memory is out while it goes
    explicit Counted(OnCaller& counts) : counts(counts) {}
    ~Counted() {
      ++(std::this_thread::get_id() == counts.caller ? counts.destroyed : counts.elsewhere);
    }
    OnCaller& counts;
  };
  for (const int batch : {0, 4}) {
    ThreadPool pool(1);
    Gate gate;
    gate.block(pool);  // up: the release would go to it
    BackgroundRelease release(pool);
    OnCaller counts;
    std::vector<std::shared_ptr<const void>> objects;
    for (int i = 0; i < batch; ++i) objects.push_back(std::make_shared<const Counted>(counts));
    auto alone = std::make_shared<const Counted>(counts);
    corvane::testing::FailAllocationsOnThisThread();
    if (batch == 0) {
      release.release(std::move(alone));
    } else {
      release.release(objects);
    }
    corvane::testing::LetAllocationsSucceed();
    alone.reset();
    gate.opened.set_value();
    EXPECT_EQ(counts.destroyed.load(), batch == 0 ? 1 : batch + 1) << "batch of " << batch;
    EXPECT_EQ(counts.elsewhere.load(), 0) << "batch of " << batch;
    EXPECT_TRUE(objects.empty());
  }
}

TEST(BackgroundReleaseTest, AQueuedReleaseOutlivesTheObjectThatQueuedIt) {
  ThreadPool pool(1);
  Gate gate;
  gate.block(pool);
  Ledger ledger;
  {
    BackgroundRelease release(pool);
    for (int i = 0; i < 100; ++i) release.release(std::make_shared<const Tracked>(ledger));
  }
  EXPECT_EQ(ledger.destroyed.load(), 0);  // the worker is still held
  gate.opened.set_value();
  EXPECT_TRUE(ledger.waitFor(100));
}

}  // namespace
}  // namespace tasks
