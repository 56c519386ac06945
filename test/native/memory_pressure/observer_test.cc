#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fake_system.h"
#include "memory_pressure/linux/cgroup_v1_events.h"
#include "memory_pressure/linux/level_reader.h"
#include "memory_pressure/linux/linux_backend.h"
#include "memory_pressure/linux/pressure_event_source.h"
#include "memory_pressure/memory_pressure_observer.h"
#include "memory_pressure/simulated_level.h"
#include "scratch_cgroup.h"

namespace memory_pressure {

bool operator==(const OnMemoryPressureChangedOpts& a, const OnMemoryPressureChangedOpts& b) {
  return a.current == b.current && a.previous == b.previous;
}
void PrintTo(const OnMemoryPressureChangedOpts& o, std::ostream* os) {
  *os << "{" << o.current << ", " << o.previous << "}";
}

namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeSystem;
using Opts = OnMemoryPressureChangedOpts;

// Listener calls and evaluations as the event thread reports them.
class Recorder {
 public:
  MemoryPressureObserver::Listener listener(std::function<void()> then = nullptr) {
    return [this, then](const Opts& opts) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(opts);
      }
      changed_.notify_all();
      if (then) then();
    };
  }
  SourceOptions options(std::chrono::milliseconds sampleInterval = 1h) {
    SourceOptions options;
    options.nearInterval = sampleInterval;
    options.farInterval = sampleInterval;
    // The rates asked for, whatever a sample costs (sanitizer builds cost many times more);
    // the benchmark measures what they cost.
    options.cpuBudgetPerMinute = std::chrono::microseconds(0);
    options.onEvaluated = [this](int level) {
      {
        std::lock_guard lock(mutex_);
        ++evaluations_;
        lastLevel_ = level;
      }
      changed_.notify_all();
    };
    return options;
  }
  bool waitForCalls(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return calls_.size() >= n; });
  }
  // Waits for an evaluation after the `seen`-th, returning its count.
  size_t waitForEvaluationAfter(size_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return evaluations_ > seen; });
    return evaluations_;
  }
  bool waitForLevel(int level) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return lastLevel_ == level; });
  }
  size_t evaluations() {
    std::lock_guard lock(mutex_);
    return evaluations_;
  }
  std::vector<Opts> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Opts> calls_;
  size_t evaluations_ = 0;
  int lastLevel_ = 0;
};

// Machine of 1,000,000 kB; these leave 20 % and 10 % available.
void Moderate(const FakeSystem& sys) { sys.meminfo(1'000'000, 200'000); }
void Critical(const FakeSystem& sys) { sys.meminfo(1'000'000, 100'000); }
void Plentiful(const FakeSystem& sys) { sys.meminfo(1'000'000, 900'000); }

struct Watched {
  FakeSystem sys;
  Recorder recorder;
  std::shared_ptr<LevelReader> levels;
  std::shared_ptr<LinuxBackend> backend;
  std::unique_ptr<MemoryPressureObserver> observer;

  explicit Watched(Clock clock = nullptr) {
    sys.cgroupV2("/app");
    levels = std::make_shared<LevelReader>(sys.roots(), std::move(clock));
    backend = std::make_shared<LinuxBackend>(levels, recorder.options());
    observer = std::make_unique<MemoryPressureObserver>(backend);
  }
  // Wakes the thread and waits until it has evaluated.
  void pokeAndSettle() {
    const size_t before = recorder.evaluations();
    sys.poke();
    recorder.waitForEvaluationAfter(before);
  }
};

TEST(MemoryPressureObserver, CallsTheListenerOncePerChangeWithThePreviousLevel) {
  Watched w;
  w.observer->setListener(w.recorder.listener());
  Moderate(w.sys);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(1));
  w.pokeAndSettle();  // nothing changed
  w.sys.meminfo(1'000'000, 190'000);
  w.pokeAndSettle();  // another reading, the same level
  Critical(w.sys);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(2));
  w.pokeAndSettle();
  EXPECT_EQ(w.recorder.calls(),
            (std::vector<Opts>{{"moderate", "normal"}, {"critical", "moderate"}}));
}

TEST(MemoryPressureObserver, EventsBeforeTheListenerUpdateThePreviousLevel) {
  Watched w;
  Moderate(w.sys);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForLevel(kLevelModerate));
  w.observer->setListener(w.recorder.listener());
  Critical(w.sys);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(1));
  EXPECT_EQ(w.recorder.calls(), (std::vector<Opts>{{"critical", "moderate"}}));
}

TEST(MemoryPressureObserver, ASecondListenerIsRefusedAndTheFirstStays) {
  Watched w;
  Recorder second;
  w.observer->setListener(w.recorder.listener());
  EXPECT_TRUE(w.observer->hasListener());
  try {
    w.observer->setListener(second.listener());
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "onMemoryPressureChanges handler can be set only once");
  }
  Moderate(w.sys);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(1));
  EXPECT_TRUE(second.calls().empty());
}

TEST(MemoryPressureObserver, AThrowingListenerLosesOnlyItsCall) {
  Watched w;
  w.observer->setListener(w.recorder.listener([] { throw std::runtime_error("listener failed"); }));
  Moderate(w.sys);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(1));
  Critical(w.sys);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(2));
  EXPECT_EQ(w.recorder.calls()[1], (Opts{"critical", "moderate"}));
}

TEST(MemoryPressureObserver, AnUnreadableLevelSkipsTheEvent) {
  Watched w;
  w.observer->setListener(w.recorder.listener());
  w.sys.remove("proc/meminfo");
  w.sys.poke();
  w.sys.poke();
  Critical(w.sys);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(1));
  w.pokeAndSettle();
  EXPECT_EQ(w.recorder.calls(), (std::vector<Opts>{{"critical", "normal"}}));
}

TEST(MemoryPressureObserver, StepsDownOneLevelPerTenSecondsOnTheGivenClock) {
  FakeClock clock;
  Watched w(clock.clock());
  w.observer->setListener(w.recorder.listener());
  Critical(w.sys);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(1));
  Plentiful(w.sys);
  clock.advance(9s);
  w.pokeAndSettle();
  EXPECT_EQ(w.recorder.calls().size(), 1u);
  clock.advance(1s);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(2));
  clock.advance(10s);
  w.sys.poke();
  ASSERT_TRUE(w.recorder.waitForCalls(3));
  EXPECT_EQ(w.recorder.calls(),
            (std::vector<Opts>{
                {"critical", "normal"}, {"moderate", "critical"}, {"normal", "moderate"}}));
}

TEST(MemoryPressureObserver, ListenerAndEventsFromDifferentThreadsKeepOneChainOfLevels) {
  // The level flips while the listener is being installed from another thread; each flip moves
  // the clock past every step down.
  FakeSystem sys;
  FakeClock clock;
  Recorder recorder;
  MemoryPressureObserver observer(std::make_shared<LinuxBackend>(
      std::make_shared<LevelReader>(sys.roots(), clock.clock()), recorder.options(1ms)));
  std::thread flipper([&] {
    for (int i = 0; i < 200; ++i) {
      (i % 2 ? Critical : Plentiful)(sys);
      clock.advance(30s);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::this_thread::sleep_for(50ms);
  observer.setListener(recorder.listener());
  flipper.join();
  std::this_thread::sleep_for(20ms);
  const auto calls = recorder.calls();
  ASSERT_FALSE(calls.empty());
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].previous, calls[i - 1].current) << i;
    EXPECT_NE(calls[i].previous, calls[i].current) << i;
  }
}

TEST(MemoryPressureObserver, AQueryThatFindsAChangeHasHandedItToTheListenerWhenItReturns) {
  Watched w;  // the monitor's own timer would not wake for an hour
  w.observer->setListener(w.recorder.listener());
  Critical(w.sys);
  EXPECT_EQ(GetMemoryPressure(*w.backend), "critical");
  EXPECT_EQ(w.recorder.calls(), (std::vector<Opts>{{"critical", "normal"}}));
  w.pokeAndSettle();  // the monitor's next reading finds nothing new
  EXPECT_EQ(w.recorder.calls().size(), 1u);
}

TEST(MemoryPressureObserver, AvailableMemoryCrossingEachThresholdReachesTheListenerInTime) {
  // No PSI in the tree and no memory.events writes: only the monitor's sampling can see these.
  FakeSystem sys;
  FakeClock clock;
  Recorder recorder;
  SourceOptions options = recorder.options();
  options.nearInterval = kNearInterval;
  options.farInterval = kFarInterval;
  MemoryPressureObserver observer(std::make_shared<LinuxBackend>(
      std::make_shared<LevelReader>(sys.roots(), clock.clock()), options));
  observer.setListener(recorder.listener());
  const struct {
    uint64_t availableKb;  // of 1,000,000
    std::chrono::seconds advance;
    std::optional<Opts> call;
  } steps[] = {
      {400'000, 0s, std::nullopt},  // far from every threshold
      {300'000, 0s, std::nullopt},  // near the moderate one
      {240'000, 0s, Opts{"moderate", "normal"}},
      {140'000, 0s, Opts{"critical", "moderate"}},
      {200'000, 10s, Opts{"moderate", "critical"}},  // after the step-down delay
      {600'000, 10s, Opts{"normal", "moderate"}},
  };
  std::vector<Opts> expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.availableKb);
    clock.advance(step.advance);
    const auto written = std::chrono::steady_clock::now();
    sys.meminfo(1'000'000, step.availableKb);
    if (!step.call) {
      // Two of the monitor's readings, so the next step starts from this one.
      recorder.waitForEvaluationAfter(recorder.waitForEvaluationAfter(recorder.evaluations()));
      continue;
    }
    expected.push_back(*step.call);
    ASSERT_TRUE(recorder.waitForCalls(expected.size()));
    EXPECT_LE(std::chrono::steady_clock::now() - written, kFarInterval);
  }
  recorder.waitForEvaluationAfter(recorder.waitForEvaluationAfter(recorder.evaluations()));
  EXPECT_EQ(recorder.calls(), expected);  // once per change
}

TEST(PressureEventSource, SamplesFasterWhileRaisedOrNearAThresholdWithinTheCpuBudget) {
  using namespace std::chrono;
  const SourceOptions options;  // 500 ms near, 900 ms far, 8 ms of CPU a minute
  SourceOptions unlimited;
  unlimited.cpuBudgetPerMinute = 0us;
  const struct {
    int level;
    double share;
    microseconds sampleCpu;
    const SourceOptions& options;
    milliseconds delay;
  } cases[] = {
      {kLevelNormal, 0.9, 20us, options, options.farInterval},
      {kLevelNormal, 0.36, 20us, options, options.farInterval},
      {kLevelNormal, 0.35, 20us, options, options.nearInterval},
      {kLevelNormal, 0.26, 20us, options, options.nearInterval},
      {kLevelModerate, 0.9, 20us, options, options.nearInterval},  // to see its condition end
      {kLevelCritical, 0.2, 20us, options, options.nearInterval},
      // 120 samples a minute at 100 µs would be 12 ms: 80 of them fit.
      {kLevelNormal, 0.26, 100us, options, 750ms},
      {kLevelNormal, 0.9, 100us, options, options.farInterval},
      {kLevelNormal, 0.9, 400us, options, 3000ms},
      {kLevelNormal, 0.26, 400us, unlimited, options.nearInterval},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SampleDelay(c.options, {c.level, c.share}, c.sampleCpu), c.delay)
        << c.level << " " << c.share << " " << c.sampleCpu.count();
  }
}

TEST(CgroupV1Events, UsageThresholdsAreWhereTheWorkingSetWouldReachEachShare) {
  EXPECT_EQ(UsageThresholds(100 << 20), (std::vector<uint64_t>{75 << 20, 85 << 20}));
  EXPECT_EQ(UsageThresholds(1000), (std::vector<uint64_t>{750, 850}));
  EXPECT_EQ(UsageThresholds(UINT64_MAX).front(), UINT64_MAX - UINT64_MAX / 4);  // no overflow
}

TEST(TriggerFilter, DropsAFirstEventWithoutTheStallSinceArming) {
  TriggerFilter spurious(1'000'000);
  EXPECT_FALSE(spurious.accept(1'199'999));
  EXPECT_TRUE(spurious.accept(1'199'999));  // later events are the kernel's own measure
  TriggerFilter genuine(1'000'000);
  EXPECT_TRUE(genuine.accept(1'200'000));
  TriggerFilter reset(1'000'000);
  EXPECT_FALSE(reset.accept(10));  // totals went backwards: a different file, not a stall
}

TEST(PressureEventSource, FallsBackToSamplingWhereTriggersCannotBeArmed) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const FakeSystem&)> make;
  } cases[] = {
      {"no pressure file", [](const FakeSystem&) {}},
      {"open fails",
       [](const FakeSystem& s) { fs::create_directories(s.path("proc/pressure/memory")); }},
      {"write fails",
       [](const FakeSystem& s) {
         fs::create_directories(s.path("proc/pressure"));
         fs::create_symlink("/dev/full", s.path("proc/pressure/memory"));
       }},
      {"epoll refuses the file", [](const FakeSystem& s) { s.pressure(0, 0); }},
      {"totals unreadable after arming",
       [](const FakeSystem& s) {
         fs::create_directories(s.path("proc/pressure"));
         ASSERT_EQ(mkfifo(s.path("proc/pressure/memory").c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem sys;
    c.make(sys);
    Recorder recorder;
    const auto backend = std::make_shared<LinuxBackend>(std::make_shared<LevelReader>(sys.roots()),
                                                        recorder.options(20ms));
    MemoryPressureObserver observer(backend);
    observer.setListener(recorder.listener());
    EXPECT_FALSE(backend->describe().triggersArmed);
    Moderate(sys);  // no wake-up but the timer's
    ASSERT_TRUE(recorder.waitForCalls(1));
    EXPECT_EQ(recorder.calls()[0], (Opts{"moderate", "normal"}));
  }
}

// A cgroup of the running kernel filled towards its limit by a process placed in it, with no
// stall for PSI to see: each level is reported within the promised time of getting there.
TEST(PressureEventSource, FillingARealCgroupTowardsItsLimitReachesTheListenerInTime) {
  std::string whyNot;
  const auto cgroup = testing::ScratchCgroup::Make(64 << 20, whyNot);
  if (!cgroup) GTEST_SKIP() << whyNot;
  cgroup->hold(24);  // 38 % of the limit
  Recorder recorder;
  SourceOptions options = recorder.options();
  options.nearInterval = kNearInterval;
  options.farInterval = kFarInterval;
  auto reader = std::make_shared<LevelReader>(cgroup->roots());
  ASSERT_EQ(reader->layout().memoryDirs.front(), cgroup->dir());
  ASSERT_EQ(reader->read(), kLevelNormal);
  const auto backend = std::make_shared<LinuxBackend>(reader, options);
  MemoryPressureObserver observer(backend);
  observer.setListener(recorder.listener());
  EXPECT_EQ(backend->describe().cgroupEvents, cgroup->v1() ? "usage and oom" : "memory.events");

  const struct {
    uint32_t mib;
    Opts call;
  } steps[] = {{52, {"moderate", "normal"}}, {60, {"critical", "moderate"}}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].mib);
    cgroup->hold(steps[i].mib);
    const auto filled = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.waitForCalls(i + 1));
    EXPECT_LE(std::chrono::steady_clock::now() - filled, kFarInterval);
    EXPECT_EQ(recorder.calls()[i], steps[i].call);
  }
}

TEST(PressureEventSource, ArmsTriggersOnTheRunningKernel) {
  if (access("/proc/pressure/memory", R_OK) != 0) GTEST_SKIP() << "no PSI on this kernel";
  Recorder recorder;
  const auto backend =
      std::make_shared<LinuxBackend>(std::make_shared<LevelReader>(), recorder.options());
  const std::string level = GetMemoryPressure(*backend);
  EXPECT_TRUE(level == "normal" || level == "moderate" || level == "critical") << level;
  const auto started = std::chrono::steady_clock::now();
  {
    MemoryPressureObserver observer(backend);
    if (geteuid() == 0) {
      EXPECT_TRUE(backend->describe().triggersArmed);
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // stops at once
}

// A simulated level over the fake tree, with the monitor's own timer an hour away: only pokes
// and simulations move anything.
struct Simulated {
  FakeSystem sys;
  Recorder recorder;
  std::shared_ptr<SimulatedLevel> levels;
  std::unique_ptr<MemoryPressureObserver> observer;

  Simulated() {
    sys.cgroupV2("/app");
    levels = std::make_shared<SimulatedLevel>(std::make_shared<LinuxBackend>(
        std::make_shared<LevelReader>(sys.roots()), recorder.options()));
  }
  void observe() {
    observer = std::make_unique<MemoryPressureObserver>(levels);
    observer->setListener(recorder.listener());
  }
  void pokeAndSettle() {
    const size_t before = recorder.evaluations();
    sys.poke();
    recorder.waitForEvaluationAfter(before);
  }
};

TEST(SimulatedLevel, HoldsWhileTheMachineChangesAndHandsBackToIt) {
  Simulated s;
  s.observe();
  const struct {
    const char* what;
    std::function<void()> step;
    const char* level;         // GetMemoryPressure after the step
    std::optional<Opts> call;  // the listener call the step makes, if any
  } steps[] = {
      {"simulate moderate", [&] { s.levels->simulate(kLevelModerate); }, "moderate",
       Opts{"moderate", "normal"}},
      {"the same again", [&] { s.levels->simulate(kLevelModerate); }, "moderate", std::nullopt},
      {"simulate critical", [&] { s.levels->simulate(kLevelCritical); }, "critical",
       Opts{"critical", "moderate"}},
      {"the machine turns moderate", [&] { Moderate(s.sys), s.pokeAndSettle(); }, "critical",
       std::nullopt},
      {"back to the machine", [&] { s.levels->simulate(std::nullopt); }, "moderate",
       Opts{"moderate", "critical"}},
      {"the machine turns critical", [&] { Critical(s.sys), s.pokeAndSettle(); }, "critical",
       Opts{"critical", "moderate"}},
  };
  std::vector<Opts> expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.step();
    if (step.call) expected.push_back(*step.call);
    // The listener runs inside the step: on the simulating thread, or in the monitor's reading.
    EXPECT_EQ(s.recorder.calls(), expected);
    EXPECT_EQ(GetMemoryPressure(*s.levels), step.level);
  }
}

TEST(SimulatedLevel, ALevelSetBeforeWatchingIsTheFirstPreviousAndNullReadsTheMachineAfresh) {
  Simulated s;
  s.levels->simulate(kLevelModerate);
  EXPECT_EQ(GetMemoryPressure(*s.levels), "moderate");
  s.observe();
  EXPECT_EQ(s.levels->describe().simulatedLevel, kLevelModerate);
  Critical(s.sys);  // nothing wakes the monitor: only a fresh reading can see it
  s.levels->simulate(std::nullopt);
  EXPECT_EQ(s.recorder.calls(), (std::vector<Opts>{{"critical", "moderate"}}));
  EXPECT_EQ(s.levels->describe().simulatedLevel, std::nullopt);
}

TEST(LinuxBackend, DescribesTheFilesItReads) {
  constexpr uint64_t kMiB = 1 << 20;
  const struct {
    const char* what;
    std::function<std::string(const FakeSystem&)> make;  // returns the measured cgroup's dir
    const char* pressureFile;                            // relative to the tree
    const char* scope;
    int version;
    std::optional<uint64_t> limit;
    const char* events;
  } cases[] = {
      {"v2, the cgroup's own PSI and limit",
       [](const FakeSystem& sys) {
         const auto dir = sys.cgroupV2("/app");
         sys.write(dir + "/memory.max", "104857600\n");
         sys.write(dir + "/memory.current", "52428800\n");
         sys.pressure(0, 0, 0, 0, dir + "/memory.pressure");
         return dir;
       },
       "cgroup/app/memory.pressure", "cgroup", 2, 100 * kMiB, "memory.events"},
      {"v2, a tighter parent and the system's PSI",
       [](const FakeSystem& sys) {
         const auto dir = sys.cgroupV2("/a/b");
         for (const auto& [d, max] : {std::pair{dir, "209715200"}, {"cgroup/a", "104857600"}}) {
           sys.write(d + "/memory.max", std::string(max) + "\n");
           sys.write(d + "/memory.current", "1048576\n");
         }
         sys.pressure(0, 0);
         return std::string("cgroup/a");
       },
       "proc/pressure/memory", "system", 2, 100 * kMiB, "memory.events"},
      {"v2, no limit", [](const FakeSystem& sys) { return sys.cgroupV2("/app"); }, "", "", 2,
       std::nullopt, "memory.events"},
      {"v1 limit, no PSI",
       [](const FakeSystem& sys) {
         const auto dir = sys.cgroupV1("/jobs/one");
         sys.write(dir + "/memory.limit_in_bytes", "104857600\n");
         sys.write(dir + "/memory.usage_in_bytes", "1048576\n");
         return dir;
       },
       "", "", 1, 100 * kMiB, nullptr},
      {"no cgroup, no PSI", [](const FakeSystem&) { return std::string(); }, "", "", 0,
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem sys;
    const std::string dir = c.make(sys);
    Recorder recorder;
    const auto backend = std::make_shared<LinuxBackend>(std::make_shared<LevelReader>(sys.roots()),
                                                        recorder.options(250ms));
    const auto before = backend->describe();
    EXPECT_EQ(before.samplingInterval, std::nullopt);  // nothing samples until watched
    MemoryPressureObserver observer(backend);
    const auto d = backend->describe();
    EXPECT_EQ(d.pressureFile, *c.pressureFile ? sys.path(c.pressureFile) : "");
    EXPECT_EQ(d.pressureScope, c.scope);
    EXPECT_FALSE(d.triggersArmed);  // the kernel arms no trigger on a plain file
    EXPECT_EQ(d.cgroupVersion, c.version);
    EXPECT_EQ(d.cgroupPath, dir.empty() ? "" : sys.path(dir));
    EXPECT_EQ(d.cgroupLimit, c.limit);
    if (c.events) {
      EXPECT_EQ(d.cgroupEvents, c.events);
    }
    EXPECT_EQ(d.samplingInterval, 250ms);
  }
}

// The files of a real cgroup, as the running kernel offers them to the monitor.
TEST(LinuxBackend, DescribesARealCgroup) {
  std::string whyNot;
  const auto cgroup = testing::ScratchCgroup::Make(64 << 20, whyNot);
  if (!cgroup) GTEST_SKIP() << whyNot;
  cgroup->hold(8);
  Recorder recorder;
  const auto backend = std::make_shared<LinuxBackend>(
      std::make_shared<LevelReader>(cgroup->roots()), recorder.options());
  MemoryPressureObserver observer(backend);
  const auto d = backend->describe();
  EXPECT_EQ(d.cgroupVersion, cgroup->v1() ? 1 : 2);
  EXPECT_EQ(d.cgroupPath, cgroup->dir());
  EXPECT_EQ(d.cgroupLimit, uint64_t{64} << 20);
  EXPECT_EQ(d.cgroupEvents, cgroup->v1() ? "usage and oom" : "memory.events");
  const std::string own = cgroup->dir() + "/memory.pressure";
  const std::string system = cgroup->roots().proc + "/pressure/memory";
  if (!cgroup->v1() && access(own.c_str(), R_OK) == 0) {
    EXPECT_EQ(d.pressureFile, own);
    EXPECT_EQ(d.pressureScope, "cgroup");
  } else if (access(system.c_str(), R_OK) == 0) {
    EXPECT_EQ(d.pressureFile, system);
    EXPECT_EQ(d.pressureScope, "system");
  } else {
    EXPECT_EQ(d.pressureFile, "");
  }
  if (geteuid() == 0 && !d.pressureFile.empty()) {
    EXPECT_TRUE(d.triggersArmed);
  }
}

}  // namespace
}  // namespace memory_pressure
