// What the monitor costs and how soon it reports: CPU while nothing happens, far from every
// threshold and just above one, and the delay from a change of level to the listener's call,
// for changes the kernel notifies and for available memory crossing a threshold with no stall.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_system.h"
#include "memory_pressure/linux/level_reader.h"
#include "memory_pressure/linux/linux_backend.h"
#include "memory_pressure/memory_pressure_observer.h"
#include "scratch_cgroup.h"

namespace memory_pressure {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

constexpr double kIdleBudgetMsPerMinute = 10;
constexpr double kCrossingTargetMs = 1000;  // at the 95th percentile

void Verdict(const std::string& figure, double value, const char* unit, double target) {
  std::printf("%-58s %9.2f %-9s target <= %-6g %s\n", figure.c_str(), value, unit, target,
              value <= target ? "met" : "MISSED");
  std::fflush(stdout);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(values.size() * p))];
}

std::chrono::nanoseconds ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The process's threads, by id.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename());
  }
  return ids;
}

// CPU time a thread of this process has run (schedstat's first field, in nanoseconds).
std::chrono::nanoseconds ThreadCpu(const std::string& id) {
  std::ifstream schedstat("/proc/self/task/" + id + "/schedstat");
  int64_t ns = 0;
  schedstat >> ns;
  return std::chrono::nanoseconds(ns);
}

// A monitor of the system `reader` reads, on Linux's backend.
std::unique_ptr<MemoryPressureObserver> Observe(std::shared_ptr<LevelReader> reader) {
  return std::make_unique<MemoryPressureObserver>(
      std::make_shared<LinuxBackend>(std::move(reader)));
}

// Listener calls, each with the time it ran.
class Calls {
 public:
  MemoryPressureObserver::Listener listener() {
    return [this](const OnMemoryPressureChangedOpts& opts) {
      {
        std::lock_guard lock(mutex_);
        levels_.push_back(opts.current);
        at_ = std::chrono::steady_clock::now();
      }
      called_.notify_all();
    };
  }
  // The time of the `n`-th call, if it comes within 5 s and names `level`.
  std::optional<std::chrono::steady_clock::time_point> wait(size_t n, const std::string& level) {
    std::unique_lock lock(mutex_);
    if (!called_.wait_for(lock, 5s, [&] { return levels_.size() >= n; })) return std::nullopt;
    if (levels_.size() != n || levels_.back() != level) return std::nullopt;
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  std::vector<std::string> levels_;
  std::chrono::steady_clock::time_point at_;
};

// 60 idle seconds, with monitors side by side: on this machine (PSI triggers where the kernel
// has them), on trees without PSI far from every threshold and just above the moderate one,
// and in a real memory cgroup held just above it where the machine allows one.
void BM_IdleCpu(benchmark::State& state) {
  const auto idle = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    std::string whyNot;
    const auto cgroup = testing::ScratchCgroup::Make(64 << 20, whyNot);
    if (cgroup) cgroup->hold(44);  // 31 % of the limit left
    testing::FakeSystem far;
    far.cgroupV2("/app");
    far.meminfo(1'000'000, 900'000);
    testing::FakeSystem near;
    near.cgroupV2("/app");
    near.meminfo(1'000'000, 260'000);
    struct Watch {
      std::string name;
      std::shared_ptr<LevelReader> reader;
      std::shared_ptr<LinuxBackend> backend;
      std::unique_ptr<MemoryPressureObserver> observer;
      std::string thread;  // the event thread's id: the one its observer started
      std::chrono::nanoseconds before{};
    };
    std::vector<Watch> watches;
    const auto add = [&](std::string name, std::shared_ptr<LevelReader> reader) {
      Watch& w = watches.emplace_back();
      w.name = std::move(name);
      w.reader = std::move(reader);
    };
    add("this machine", LevelReader::System());
    add("fake tree, 90 % available (far)", std::make_shared<LevelReader>(far.roots()));
    add("fake tree, 26 % available (just above moderate)",
        std::make_shared<LevelReader>(near.roots()));
    if (cgroup) {
      add("real cgroup, 31 % available (near moderate)",
          std::make_shared<LevelReader>(cgroup->roots()));
    }
    for (auto& w : watches) {
      const auto threads = Threads();
      w.backend = std::make_shared<LinuxBackend>(w.reader);
      w.observer = std::make_unique<MemoryPressureObserver>(w.backend);
      for (const auto& id : Threads()) {
        if (!threads.count(id)) w.thread = id;
      }
      w.before = ThreadCpu(w.thread);
    }
    const auto processBefore = ProcessCpu();
    std::this_thread::sleep_for(idle);
    const double minutes = std::chrono::duration<double>(idle).count() / 60;
    for (auto& w : watches) {
      const double ms = Ms(ThreadCpu(w.thread) - w.before).count() / minutes;
      Verdict("idle CPU per minute, " + w.name, ms, "ms", kIdleBudgetMsPerMinute);
    }
    if (!cgroup) std::printf("idle CPU in a real cgroup: skipped, %s\n", whyNot.c_str());
    state.counters["triggers_armed"] = watches[0].backend->describe().triggersArmed;
    state.counters["cpu_ms_process"] = Ms(ProcessCpu() - processBefore).count();
  }
}
BENCHMARK(BM_IdleCpu)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A change written to the fake source (meminfo replaced, memory.events touched, as the kernel
// does on a limit event) until the listener runs on the event thread.
void BM_ListenerDelay(benchmark::State& state) {
  for (auto _ : state) {
    testing::FakeSystem sys;
    testing::FakeClock clock;
    sys.cgroupV2("/app");
    Calls calls;
    const auto observer = Observe(std::make_shared<LevelReader>(sys.roots(), clock.clock()));
    observer->setListener(calls.listener());
    std::vector<double> delays;
    for (int i = 0; i < state.range(0); ++i) {
      const auto writtenAt = std::chrono::steady_clock::now();
      const bool critical = i % 2 == 0;
      sys.meminfo(1'000'000, critical ? 100'000 : 900'000);
      // Past every step down on the monitor's clock, so each write is a change.
      clock.advance(30s);
      sys.poke();
      const auto calledAt = calls.wait(i + 1, critical ? "critical" : "normal");
      if (!calledAt) {
        state.SkipWithError("the listener was not called once for the change");
        return;
      }
      delays.push_back(Ms(*calledAt - writtenAt).count());
    }
    state.counters["median_ms"] = Percentile(delays, 0.5);
    state.counters["p90_ms"] = Percentile(delays, 0.9);
    state.counters["max_ms"] = Percentile(delays, 1);
  }
}
BENCHMARK(BM_ListenerDelay)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Available memory crossing a threshold in a tree without PSI, nothing touched but meminfo:
// only the monitor's sampling can find it. Each round falls from just above the moderate share
// to just below it, and jumps from far above every threshold to critical; after each, the
// monitor's clock moves past the step-down delay and the share goes back.
void BM_CrossingDelayFakeTree(benchmark::State& state) {
  for (auto _ : state) {
    testing::FakeSystem sys;
    testing::FakeClock clock;
    sys.meminfo(1'000'000, 900'000);
    Calls calls;
    const auto observer = Observe(std::make_shared<LevelReader>(sys.roots(), clock.clock()));
    observer->setListener(calls.listener());
    std::vector<double> near;
    std::vector<double> far;
    std::vector<double> stepDown;
    size_t n = 0;
    // Each change comes at a random point of the monitor's sampling period, as a real one would.
    std::mt19937 random(16);
    std::uniform_int_distribution<int> phaseMs(0, 999);
    const auto cross = [&](uint64_t availableKb, std::chrono::seconds advance, const char* level,
                           std::vector<double>& into) {
      std::this_thread::sleep_for(std::chrono::milliseconds(phaseMs(random)));
      const auto writtenAt = std::chrono::steady_clock::now();
      sys.meminfo(1'000'000, availableKb);
      // After the write: a reading in between must not see the old share at the later time.
      clock.advance(advance);
      const auto calledAt = calls.wait(++n, level);
      if (calledAt) into.push_back(Ms(*calledAt - writtenAt).count());
      return calledAt.has_value();
    };
    const auto settle = [&](uint64_t availableKb) {
      sys.meminfo(1'000'000, availableKb);
      std::this_thread::sleep_for(1200ms);  // a reading at the new share, at either rate
    };
    for (int i = 0; i < state.range(0); ++i) {
      settle(260'000);
      if (!cross(240'000, 0s, "moderate", near) || !cross(260'000, 30s, "normal", stepDown)) {
        state.SkipWithError("a crossing was not reported once");
        return;
      }
      settle(900'000);
      if (!cross(100'000, 0s, "critical", far) || !cross(900'000, 60s, "normal", stepDown)) {
        state.SkipWithError("a jump was not reported once");
        return;
      }
    }
    Verdict("crossing from just above a threshold, fake tree, p95", Percentile(near, 0.95), "ms",
            kCrossingTargetMs);
    Verdict("jump from far above every threshold, fake tree, p95", Percentile(far, 0.95), "ms",
            kCrossingTargetMs);
    Verdict("step down once due (fake clock), fake tree, p95", Percentile(stepDown, 0.95), "ms",
            kCrossingTargetMs);
    state.counters["near_median_ms"] = Percentile(near, 0.5);
    state.counters["far_median_ms"] = Percentile(far, 0.5);
  }
}
BENCHMARK(BM_CrossingDelayFakeTree)
    ->Arg(12)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A real memory cgroup of 64 MiB filled by a process in it from 24 MiB (normal) to 52 MiB
// (moderate), no stall: from the start of the fill to the listener's call. Each round starts a
// monitor at the normal level.
void BM_CrossingDelayRealCgroup(benchmark::State& state) {
  for (auto _ : state) {
    std::string whyNot;
    const auto cgroup = testing::ScratchCgroup::Make(64 << 20, whyNot);
    if (!cgroup) {
      std::printf("crossing in a real cgroup: skipped, %s\n", whyNot.c_str());
      state.SkipWithError(("skipped: " + whyNot).c_str());
      return;
    }
    std::vector<double> delays;
    for (int i = 0; i < state.range(0); ++i) {
      cgroup->hold(24);
      Calls calls;
      const auto observer = Observe(std::make_shared<LevelReader>(cgroup->roots()));
      observer->setListener(calls.listener());
      const auto fillAt = std::chrono::steady_clock::now();
      cgroup->hold(52);
      const auto calledAt = calls.wait(1, "moderate");
      if (!calledAt) {
        state.SkipWithError("the fill was not reported once as moderate");
        return;
      }
      delays.push_back(Ms(*calledAt - fillAt).count());
    }
    Verdict(std::string("crossing in a real cgroup (") + (cgroup->v1() ? "v1" : "v2") +
                "), fill start to listener, p95",
            Percentile(delays, 0.95), "ms", kCrossingTargetMs);
    state.counters["median_ms"] = Percentile(delays, 0.5);
    state.counters["max_ms"] = Percentile(delays, 1);
  }
}
BENCHMARK(BM_CrossingDelayRealCgroup)
    ->Arg(40)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace memory_pressure

BENCHMARK_MAIN();
