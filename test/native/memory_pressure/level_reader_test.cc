#include "memory_pressure/linux/level_reader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fake_system.h"
#include "memory_pressure/linux/linux_backend.h"
#include "memory_pressure/memory_pressure.h"

namespace memory_pressure {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeSystem;

constexpr int kNormal = kLevelNormal;
constexpr int kModerate = kLevelModerate;
constexpr int kCritical = kLevelCritical;

TEST(LevelName, NamesTheThreeLevelsAndRejectsEveryOther) {
  EXPECT_EQ(LevelName(1), "normal");
  EXPECT_EQ(LevelName(2), "moderate");
  EXPECT_EQ(LevelName(4), "critical");
  for (const int level : {0, 3, 5, -1}) {
    try {
      LevelName(level);
      ADD_FAILURE() << level;
    } catch (const std::domain_error& e) {
      EXPECT_EQ(std::string(e.what()), "Unknown memory pressure" + std::to_string(level));
    }
  }
}

TEST(LevelReader, AvailableMemoryThresholds) {
  const struct {
    uint64_t availableKb;  // of 1,000,000
    int level;
  } cases[] = {{900'000, kNormal},   {250'001, kNormal},   {250'000, kModerate},
               {150'001, kModerate}, {150'000, kCritical}, {0, kCritical}};
  for (const auto& c : cases) {
    FakeSystem sys;
    sys.meminfo(1'000'000, c.availableKb);
    LevelReader reader(sys.roots());
    EXPECT_EQ(reader.read(), c.level) << c.availableKb;
  }
}

TEST(LevelReader, StallOverTwoSeconds) {
  // Totals grow from zero over exactly 2 s; "some" counts only while memory is not plentiful.
  const struct {
    uint64_t someUs, fullUs, availableKb;
    int level;
  } cases[] = {
      {199'999, 0, 400'000, kNormal},       {200'000, 0, 400'000, kModerate},
      {200'000, 0, 500'000, kModerate},     {900'000, 0, 500'001, kNormal},
      {200'000, 199'999, 900'000, kNormal}, {200'000, 200'000, 900'000, kCritical},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    FakeClock clock;
    sys.meminfo(1'000'000, c.availableKb);
    sys.pressure(0, 0);
    LevelReader reader(sys.roots(), clock.clock());
    reader.read();
    clock.advance(2000ms);
    sys.pressure(c.someUs, c.fullUs);
    EXPECT_EQ(reader.read(), c.level) << c.someUs << " " << c.fullUs << " " << c.availableKb;
  }
}

TEST(LevelReader, StallSpreadOverLongerThanTheWindowDoesNotCount) {
  FakeSystem sys;
  FakeClock clock;
  sys.meminfo(1'000'000, 400'000);
  sys.pressure(0, 0);
  LevelReader reader(sys.roots(), clock.clock());
  reader.read();
  clock.advance(20s);
  sys.pressure(1'000'000, 1'000'000);  // 100 ms per 2 s on average
  EXPECT_EQ(reader.read(), kNormal);
  // Then 200 ms of "full" within the next 2 s does count.
  clock.advance(2s);
  sys.pressure(1'000'000, 1'200'000);
  EXPECT_EQ(reader.read(), kCritical);
}

TEST(LevelReader, FirstReadingUsesTheKernelsTenSecondAverage) {
  FakeSystem sys;
  sys.meminfo(1'000'000, 900'000);
  sys.pressure(5'000'000, 5'000'000, /*someAvg10=*/20, /*fullAvg10=*/10);
  EXPECT_EQ(LevelReader(sys.roots()).read(), kCritical);
  sys.pressure(5'000'000, 5'000'000, 20, 9.9);
  EXPECT_EQ(LevelReader(sys.roots()).read(), kNormal);
}

TEST(LevelReader, CgroupV2LimitsAreTheTightestUpThePath) {
  // Machine: 1,000,000 kB, 900,000 kB available. Sizes below in kB.
  const struct {
    const char* what;
    std::string leafMax, leafHigh, parentMax;
    uint64_t leafCurrentKb, leafInactiveKb, parentCurrentKb;
    uint64_t availableKb;
    int level;
  } cases[] = {
      {"no limits", "max", "max", "max", 800'000, 0, 800'000, 900'000, kNormal},
      {"max, 80 of 100 used", "102400000", "max", "max", 80'000, 0, 80'000, 900'000, kModerate},
      {"max, 90 of 100 used", "102400000", "max", "max", 90'000, 0, 90'000, 900'000, kCritical},
      {"inactive file pages are not used", "102400000", "max", "max", 90'000, 50'000, 90'000,
       900'000, kNormal},
      {"high is tighter than max", "max", "102400000", "max", 80'000, 0, 80'000, 900'000,
       kModerate},
      {"parent's limit", "max", "max", "102400000", 10'000, 0, 90'000, 900'000, kCritical},
      {"the machine's shortage counts too", "512000000", "max", "max", 100'000, 0, 100'000, 100'000,
       kCritical},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    sys.meminfo(1'000'000, c.availableKb);
    const std::string leaf = sys.cgroupV2("/app/worker");
    const std::string parent = "cgroup/app";
    sys.write(leaf + "/memory.max", c.leafMax + "\n");
    sys.write(leaf + "/memory.high", c.leafHigh + "\n");
    sys.write(leaf + "/memory.current", std::to_string(c.leafCurrentKb * 1024) + "\n");
    sys.write(leaf + "/memory.stat",
              "anon 1\nfile 2\ninactive_file " + std::to_string(c.leafInactiveKb * 1024) + "\n");
    sys.write(parent + "/memory.max", c.parentMax + "\n");
    sys.write(parent + "/memory.current", std::to_string(c.parentCurrentKb * 1024) + "\n");
    LevelReader reader(sys.roots());
    EXPECT_EQ(reader.read(), c.level) << c.what;
  }
}

TEST(LevelReader, ACgroupOutsideTheNamespaceIsNotFollowedOutOfTheMount) {
  FakeSystem sys;
  sys.cgroupV2("/app");
  sys.write("proc/self/cgroup", "0::/../escape\n");
  sys.write("escape/memory.max", "1048576\n");
  sys.write("escape/memory.current", "1048576\n");
  EXPECT_EQ(LevelReader(sys.roots()).read(), kNormal);
  EXPECT_EQ(LevelReader(sys.roots()).layout().memoryDirs,
            std::vector<std::string>{sys.path("cgroup")});
}

TEST(LevelReader, CgroupV1Limit) {
  FakeSystem sys;
  const std::string dir = sys.cgroupV1("/jobs/one");
  sys.write("cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");  // no limit
  sys.write(dir + "/memory.limit_in_bytes", "104857600\n");                   // 100 MiB
  sys.write(dir + "/memory.usage_in_bytes", "103809024\n");                   // 99 MiB
  sys.write(dir + "/memory.stat", "cache 1\ninactive_file 1\ntotal_inactive_file 20971520\n");
  LevelReader reader(sys.roots());
  EXPECT_EQ(reader.read(), kModerate);  // 79 MiB used of 100 MiB
}

TEST(LevelReader, GrowingOomCountersAreCritical) {
  {
    FakeSystem sys;
    FakeClock clock;
    sys.cgroupV2("/app/worker");
    sys.write("cgroup/app/memory.events", "oom 0\noom_kill 0\n");
    LevelReader reader(sys.roots(), clock.clock());
    EXPECT_EQ(reader.read(), kNormal);
    sys.write("cgroup/app/memory.events", "oom 0\noom_kill 1\n");  // at the parent
    EXPECT_EQ(reader.read(), kCritical);
  }
  {
    FakeSystem sys;
    const std::string dir = sys.cgroupV1("/jobs/one");
    sys.write(dir + "/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 3\n");
    LevelReader reader(sys.roots());
    EXPECT_EQ(reader.read(), kNormal);  // counted before: no growth
    sys.write(dir + "/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 4\n");
    EXPECT_EQ(reader.read(), kCritical);
  }
}

TEST(LevelReader, RaisesAtOnceAndStepsDownAfterTenSecondsWithoutTheCondition) {
  FakeSystem sys;
  FakeClock clock;
  LevelReader reader(sys.roots(), clock.clock());
  EXPECT_EQ(reader.read(), kNormal);
  sys.meminfo(1'000'000, 100'000);
  EXPECT_EQ(reader.read(), kCritical);
  sys.meminfo(1'000'000, 900'000);
  clock.advance(9999ms);
  EXPECT_EQ(reader.read(), kCritical);
  clock.advance(1ms);
  EXPECT_EQ(reader.read(), kModerate);
  clock.advance(9999ms);
  EXPECT_EQ(reader.read(), kModerate);
  clock.advance(1ms);
  EXPECT_EQ(reader.read(), kNormal);

  // The condition holding again restarts the ten seconds.
  sys.meminfo(1'000'000, 200'000);
  EXPECT_EQ(reader.read(), kModerate);
  clock.advance(8s);
  EXPECT_EQ(reader.read(), kModerate);
  sys.meminfo(1'000'000, 900'000);
  clock.advance(8s);
  EXPECT_EQ(reader.read(), kModerate);
  clock.advance(2s);
  EXPECT_EQ(reader.read(), kNormal);
}

TEST(LevelReader, ALongGapTakesEveryStepThatFellDue) {
  FakeSystem sys;
  FakeClock clock;
  sys.meminfo(1'000'000, 100'000);
  LevelReader reader(sys.roots(), clock.clock());
  EXPECT_EQ(reader.read(), kCritical);
  sys.meminfo(1'000'000, 200'000);  // moderate's condition
  clock.advance(25s);
  EXPECT_EQ(reader.read(), kModerate);
  sys.meminfo(1'000'000, 900'000);
  clock.advance(25s);
  EXPECT_EQ(reader.read(), kNormal);
}

TEST(LevelReader, AvailableShareIsThatOfTheTightestLimit) {
  FakeSystem sys;
  const std::string dir = sys.cgroupV1("/jobs/one");
  sys.write(dir + "/memory.limit_in_bytes", "104857600\n");  // 100 MiB
  sys.write(dir + "/memory.usage_in_bytes", "78643200\n");   // 75 MiB
  LevelReader reader(sys.roots());
  EXPECT_DOUBLE_EQ(reader.sample().availableShare, 0.25);
  sys.meminfo(1'000'000, 100'000);  // the machine is tighter still
  EXPECT_DOUBLE_EQ(reader.sample().availableShare, 0.1);
}

// Every reading moves the one level, so a change found by a query reaches the watcher before
// the query returns, with the level it replaced.
TEST(LevelReader, TheWatcherHearsEachChangeFromTheReadingThatFoundIt) {
  FakeSystem sys;
  FakeClock clock;
  LevelReader reader(sys.roots(), clock.clock());
  std::vector<std::pair<int, int>> heard;
  EXPECT_EQ(reader.watch([&](int level, int previous) {
                    heard.push_back({level, previous});
                  })
                .level,
            kNormal);
  sys.meminfo(1'000'000, 200'000);
  EXPECT_EQ(reader.read(), kModerate);
  EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{kModerate, kNormal}}));
  sys.meminfo(1'000'000, 190'000);
  EXPECT_EQ(reader.read(), kModerate);  // the same level: nothing to hear
  EXPECT_EQ(heard.size(), 1u);
  sys.meminfo(1'000'000, 900'000);
  clock.advance(10s);
  EXPECT_EQ(reader.read(), kNormal);  // a step down is a change like any other
  EXPECT_EQ(heard.back(), std::make_pair(kNormal, kModerate));

  reader.unwatch();
  sys.meminfo(1'000'000, 100'000);
  EXPECT_EQ(reader.read(), kCritical);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(LevelReader, WatchingNeedsAReadableLevelAndNoOtherWatcher) {
  FakeSystem sys;
  LevelReader reader(sys.roots());
  sys.remove("proc/meminfo");
  int calls = 0;
  EXPECT_THROW(reader.watch([&](int, int) { ++calls; }), std::domain_error);
  sys.meminfo(1'000'000, 100'000);
  EXPECT_EQ(reader.read(), kCritical);
  EXPECT_EQ(calls, 0);  // the failed watch left nothing behind
  reader.watch([&](int, int) { ++calls; });
  EXPECT_THROW(reader.watch([](int, int) {}), std::logic_error);
}

// A moving reading rereads available memory and working sets but keeps the limits and oom
// counters of the last full reading, which the next full one updates.
TEST(LevelReader, AMovingReadingKeepsTheLimitsAndOomCountersOfTheLastFullOne) {
  using Depth = LevelReader::Depth;
  FakeSystem sys;
  FakeClock clock;
  const std::string dir = sys.cgroupV2("/app");
  sys.write(dir + "/memory.max", "104857600\n");     // 100 MiB
  sys.write(dir + "/memory.current", "52428800\n");  // 50 MiB
  LevelReader reader(sys.roots(), clock.clock());
  EXPECT_EQ(reader.sample().level, kNormal);

  sys.write(dir + "/memory.current", "83886080\n");  // 80 MiB: what moves
  EXPECT_EQ(reader.sample({}, Depth::kMoving).level, kModerate);

  sys.write(dir + "/memory.current", "52428800\n");
  sys.write(dir + "/memory.max", "58720256\n");  // 56 MiB: a limit, read only in full
  sys.write(dir + "/memory.events", "oom 1\noom_kill 0\n");
  clock.advance(10s);
  EXPECT_EQ(reader.sample({}, Depth::kMoving).level, kNormal);
  EXPECT_EQ(reader.sample({}, Depth::kFull).level, kCritical);  // both seen at once
}

TEST(LevelReader, MissingMeminfoIsADomainErrorNamingTheFile) {
  FakeSystem sys;
  sys.remove("proc/meminfo");
  LevelReader reader(sys.roots());
  try {
    reader.read();
    FAIL();
  } catch (const std::domain_error& e) {
    EXPECT_NE(std::string(e.what()).find(sys.path("proc/meminfo")), std::string::npos) << e.what();
  }
  LinuxBackend backend(std::make_shared<LevelReader>(sys.roots()));
  EXPECT_THROW(GetMemoryPressure(backend), std::domain_error);
}

}  // namespace
}  // namespace memory_pressure
