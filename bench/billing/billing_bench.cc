// The verification cache's cost per insertion and removal from 100 to 100,000 entries, and the
// process's thread count with 10,000 billing operations in flight.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "billing/billing_manager_v2.h"
#include "billing/transaction_verification_results.h"
#include "tasks/thread_pool.h"

namespace {

using corvane::BillingManagerV2;
using corvane::TransactionVerificationResults;
using Clock = std::chrono::steady_clock;

storekit::VerificationResult Result(std::uint64_t id) {
  storekit::VerificationResult result;
  result.transaction.id = id;
  result.transaction.originalID = id;
  result.transaction.productID = "com.corvane.gems";
  result.jwsRepresentation = "eyJhbGciOiJFUzI1NiJ9.e30.sig";
  return result;
}

std::vector<std::uint64_t> ShuffledIds(std::size_t count) {
  std::vector<std::uint64_t> ids(count);
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937_64(42));
  return ids;
}

void Fill(TransactionVerificationResults& cache, const std::vector<std::uint64_t>& ids) {
  for (auto id : ids) cache.appendUnique(Result(id));
}

// Times `batch` operations per iteration on a cache of about `size` entries; `restore` puts the
// cache back between batches, untimed.
template <class Operation, class Restore>
void TimeBatches(benchmark::State& state, std::size_t batch, Operation operation, Restore restore) {
  std::int64_t operations = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < batch; ++i) operation(i);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    operations += static_cast<std::int64_t>(batch);
    restore(batch);
  }
  state.SetItemsProcessed(operations);
}

// A transaction the cache has not seen: the common insertion.
void BM_AppendUniqueNew(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  TransactionVerificationResults cache;
  Fill(cache, ShuffledIds(size));
  const std::size_t batch = std::min<std::size_t>(size, 1000);
  TimeBatches(
      state, batch, [&](std::size_t i) { cache.appendUnique(Result(size + 1 + i)); },
      [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) cache.remove(size + 1 + i);
      });
}

// A transaction delivered again, in random order: its entry moves to the end.
void BM_AppendUniqueReplacing(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto ids = ShuffledIds(size);
  TransactionVerificationResults cache;
  Fill(cache, ids);
  const std::size_t batch = std::min<std::size_t>(size, 1000);
  std::size_t next = 0;
  TimeBatches(
      state, batch,
      [&](std::size_t) {
        cache.appendUnique(Result(ids[next]));
        if (++next == size) next = 0;
      },
      [](std::size_t) {});
}

// Finishing in random order. Between batches the removed entries come back, in one of two ways.
enum class Refill {
  // Put back as they are, as the manager puts back an entry the store did not finish: the
  // cache's own cost, apart from what the caller does with a removed entry.
  kPutBack,
  // Let go of, and fresh ones made, as when the store finishes them: that memory traffic pushes
  // the cache's table out of the processor's caches, so a removal also pays for reading the
  // table back from memory.
  kFresh,
};

void TimeRemovals(benchmark::State& state, Refill refill) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto ids = ShuffledIds(size);
  TransactionVerificationResults cache;
  Fill(cache, ids);
  const std::size_t batch = std::min<std::size_t>(size / 2, 1000);
  std::vector<std::unique_ptr<TransactionVerificationResults::Entry>> removed;
  removed.reserve(batch);
  std::size_t next = 0;
  TimeBatches(
      state, batch, [&](std::size_t i) { removed.push_back(cache.remove(ids[(next + i) % size])); },
      [&](std::size_t n) {
        if (refill == Refill::kPutBack)
          for (auto& entry : removed) cache.restore(std::move(entry));
        removed.clear();
        if (refill == Refill::kFresh)
          for (std::size_t i = 0; i < n; ++i) cache.appendUnique(Result(ids[(next + i) % size]));
        next = (next + n) % size;
      });
}

void BM_Remove(benchmark::State& state) { TimeRemovals(state, Refill::kPutBack); }
void BM_RemoveAmidChurn(benchmark::State& state) { TimeRemovals(state, Refill::kFresh); }

// Each size runs five times on a fresh cache and reports the median: a machine shared with other
// work disturbs single runs of memory-bound code by more than the differences measured here.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(10)->Range(100, 100000)->UseManualTime();
  benchmark->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_AppendUniqueNew)->Apply(Sizes);
BENCHMARK(BM_AppendUniqueReplacing)->Apply(Sizes);
BENCHMARK(BM_Remove)->Apply(Sizes);
BENCHMARK(BM_RemoveAmidChurn)->Apply(Sizes);

// Remembers the median cost per operation, by benchmark and cache size.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      const double items = run.counters.count("items_per_second")
                               ? static_cast<double>(run.counters.at("items_per_second"))
                               : 0;
      if (items > 0) perOp[name.substr(0, slash)][std::stol(name.substr(slash + 1))] = 1e9 / items;
    }
  }
  std::map<std::string, std::map<long, double>> perOp;
};

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A store whose product requests wait for `release` and whose entitlement streams end only when
// the bench ends them: operations stay in flight as long as the bench wants.
class HeldStore : public storekit::Store {
 public:
  std::vector<storekit::Product> products(const std::vector<std::string>&) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return open_; });
    return {};
  }
  storekit::PurchaseResult purchase(const storekit::Product&,
                                    const std::vector<storekit::PurchaseOption>&) override {
    return storekit::PurchaseResult::pending();
  }
  std::shared_ptr<storekit::TransactionStream> updates() override {
    return storekit::TransactionStream::make();
  }
  std::shared_ptr<storekit::TransactionStream> unfinished() override {
    auto stream = storekit::TransactionStream::make();
    stream->finish();
    return stream;
  }
  std::shared_ptr<storekit::TransactionStream> currentEntitlements() override {
    auto stream = storekit::TransactionStream::make();
    std::lock_guard lock(mutex_);
    entitlements_.push_back(stream);
    return stream;
  }
  void finish(const storekit::Transaction&) override {}
  bool isEligibleForIntroOffer(const std::string&) override { return false; }
  std::optional<std::string> appStoreReceiptPath() override { return std::nullopt; }

  std::size_t openedEntitlements() {
    std::lock_guard lock(mutex_);
    return entitlements_.size();
  }
  void release() {
    std::vector<std::shared_ptr<storekit::TransactionStream>> streams;
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      streams.swap(entitlements_);
    }
    released_.notify_all();
    for (auto& stream : streams) {
      stream->yield(Result(1));
      stream->finish();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  std::vector<std::shared_ptr<storekit::TransactionStream>> entitlements_;
};

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// 5,000 entitlement reads waiting on their streams (no worker held) and 5,000 product requests
// held inside the store (every worker busy, the rest queued): 10,000 operations in flight.
bool ThreadsInFlight() {
  constexpr int kReaders = 5000, kRequests = 5000;
  const int before = ThreadCount();
  const auto poolSize = static_cast<int>(tasks::ThreadPool::shared().size());
  HeldStore store;
  auto manager = BillingManagerV2::create(store);
  std::atomic<int> completed{0};
  for (int i = 0; i < kReaders; ++i)
    manager->getEntitlementTransactions(
        [&](std::vector<storekit::VerificationResult>) { ++completed; });
  const bool opened = WaitUntil([&] { return store.openedEntitlements() == kReaders; });

  std::atomic<bool> probeRan{false};
  const auto probeStart = Clock::now();
  tasks::ThreadPool::shared().submit([&] { probeRan = true; });
  const bool probed = WaitUntil([&] { return probeRan.load(); }, std::chrono::seconds(5));
  const double probeMs =
      std::chrono::duration<double, std::milli>(Clock::now() - probeStart).count();

  for (int i = 0; i < kRequests; ++i)
    manager->fetchProducts({"com.corvane.gems"}, [&](auto) { ++completed; });
  int peak = ThreadCount();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    peak = std::max(peak, ThreadCount());
  }
  store.release();
  const bool finished = WaitUntil([&] { return completed.load() == kReaders + kRequests; });
  peak = std::max(peak, ThreadCount());

  const bool bounded = peak - before <= poolSize;
  std::printf(
      "\nthreads with 10,000 operations in flight (%d waiting on streams, %d held in the store):\n",
      kReaders, kRequests);
  std::printf("  before %d, peak %d, raise %d, pool size %d: %s\n", before, peak, peak - before,
              poolSize, bounded ? "within the pool size" : "ABOVE THE POOL SIZE");
  std::printf("  all %d readers waiting: %s; a job submitted meanwhile ran after %.2f ms: %s\n",
              kReaders, opened ? "yes" : "NO", probeMs, probed ? "yes" : "NO");
  std::printf("  completions %d of %d\n", completed.load(), kReaders + kRequests);
  return bounded && opened && probed && finished;
}

}  // namespace

int main(int argc, char** argv) {
  // Thread count first, while the pool has not started yet.
  const bool threadsOk = ThreadsInFlight();

  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  // A large cache pays processor-cache misses on its table and entries that a small one does not:
  // a constant per operation, not a pass over the list, which the target allows for.
  constexpr double kTarget = 4.0;
  std::printf(
      "\ncost per operation (median of 5 runs), 100,000 entries against 100 (target: at most "
      "%.0fx):\n",
      kTarget);
  for (const auto& [name, bySize] : collector.perOp) {
    if (!bySize.count(100) || !bySize.count(100000)) continue;
    const double small = bySize.at(100), large = bySize.at(100000);
    const double ratio = large / small;
    const char* verdict = name == "BM_RemoveAmidChurn" ? "(for reference: includes memory traffic)"
                          : ratio <= kTarget           ? "(met)"
                                                       : "(missed)";
    std::printf("  %-26s %7.1f ns at 100, %7.1f ns at 100,000: %.2fx %s\n", name.c_str(), small,
                large, ratio, verdict);
  }
  // Timings depend on the machine and its load; only the thread bound fails the run.
  return threadsOk ? 0 : 1;
}
