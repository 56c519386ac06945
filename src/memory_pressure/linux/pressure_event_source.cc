#include "memory_pressure/linux/pressure_event_source.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "memory_pressure/memory_pressure.h"

namespace memory_pressure {
namespace {

// epoll tags; trigger tags are their index in triggers_.
constexpr uint64_t kStopTag = UINT64_MAX;
constexpr uint64_t kTimerTag = UINT64_MAX - 1;
constexpr uint64_t kInotifyTag = UINT64_MAX - 2;
constexpr uint64_t kCgroupV1Tag = UINT64_MAX - 3;

int Checked(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return fd;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool Watch(int epoll, int fd, uint32_t events, uint64_t tag) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

// CPU time of the calling thread.
std::chrono::nanoseconds ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void Drain(int fd) {
  char buffer[4096];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

std::chrono::milliseconds SampleDelay(const SourceOptions& options,
                                      const LevelReader::Reading& reading,
                                      std::chrono::nanoseconds sampleCpu) {
  const double near = (kModeratePercent + kNearMarginPercent) / 100.0;
  const auto interval = reading.level != kLevelNormal || reading.availableShare <= near
                            ? options.nearInterval
                            : options.farInterval;
  if (options.cpuBudgetPerMinute.count() <= 0) return interval;
  // Samples a minute the budget pays for, as the interval they need.
  const auto affordable = std::chrono::ceil<std::chrono::milliseconds>(
      std::chrono::minutes(1) * (static_cast<double>(sampleCpu.count()) /
                                 std::chrono::nanoseconds(options.cpuBudgetPerMinute).count()));
  return std::max(interval, affordable);
}

bool TriggerFilter::accept(uint64_t totalNow) {
  if (!first_) return true;
  first_ = false;
  return totalNow >= totalAtArm_ &&
         totalNow - totalAtArm_ >= static_cast<uint64_t>(kStallThreshold.count());
}

PressureEventSource::PressureEventSource(std::shared_ptr<LevelReader> reader, Handler handler,
                                         SourceOptions options)
    : reader_(std::move(reader)), options_(std::move(options)) {
  try {
    epoll_ = Checked(epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
    stop_ = Checked(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
    timer_ = Checked(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create");
    if (!Watch(epoll_, stop_, EPOLLIN, kStopTag) || !Watch(epoll_, timer_, EPOLLIN, kTimerTag)) {
      throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
    armNotifications();
    // From here every reading that changes the level reaches `handler`, whichever thread
    // makes it.
    initial_ = reader_->watch(std::move(handler));
  } catch (...) {
    closeAll();
    throw;
  }
  interval_ = SampleDelay(options_, initial_, std::chrono::nanoseconds(0)).count();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    reader_->unwatch();
    closeAll();
    throw;
  }
}

void PressureEventSource::armNotifications() {
  // The cgroup's own pressure first: it is what this process's limits make it feel.
  for (const auto& file : reader_->layout().pressureFiles) {
    if (armTriggers(file)) {
      armedFile_ = file;
      break;
    }
  }
  triggersArmed_ = !triggers_.empty();

  // memory.events changes on oom and on limit events (usage above memory.high or at
  // memory.max); without inotify the timer still covers them.
  if (reader_->layout().memoryCgroup == Layout::Cgroup::kV2) {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    bool watching = false;
    for (const auto& dir : reader_->layout().memoryDirs) {
      watching |= inotify_ >= 0 &&
                  inotify_add_watch(inotify_, (dir + "/memory.events").c_str(), IN_MODIFY) >= 0;
    }
    if (!watching || !Watch(epoll_, inotify_, EPOLLIN, kInotifyTag)) CloseIfOpen(inotify_);
  }

  // v1 has no memory.events, but notifies usage thresholds and oom through an eventfd.
  if (reader_->layout().memoryCgroup == Layout::Cgroup::kV1) {
    try {
      const int v1 = cgroupV1_.arm(reader_->layout(), MemorySnapshot::Read(reader_->layout()));
      if (v1 >= 0) Watch(epoll_, v1, EPOLLIN, kCgroupV1Tag);
    } catch (const std::domain_error&) {
      // No reading to take the limits from: the first reading fails the same way.
    }
  }
}

void PressureEventSource::closeAll() {
  dropTriggers();
  CloseIfOpen(inotify_);
  CloseIfOpen(timer_);
  CloseIfOpen(stop_);
  CloseIfOpen(epoll_);
}

PressureEventSource::~PressureEventSource() {
  reader_->unwatch();
  const uint64_t one = 1;
  // The eventfd counter cannot overflow from one write; the thread wakes on it at once.
  [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof one);
  thread_.join();
  closeAll();
}

bool PressureEventSource::armTriggers(const std::string& file) {
  const size_t before = triggers_.size();
  const auto fail = [&] {
    while (triggers_.size() > before) {
      close(triggers_.back().fd);
      triggers_.pop_back();
    }
    return false;
  };
  for (const bool full : {false, true}) {
    const int fd = open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail();
    triggers_.push_back({fd, full, file, TriggerFilter(0)});
    // "<kind> <stall µs> <window µs>"; the kernel reads the text up to a NUL it expects to find
    // in the last byte written.
    const std::string trigger = std::string(full ? "full " : "some ") +
                                std::to_string(kStallThreshold.count()) + " " +
                                std::to_string(kStallWindow.count());
    if (write(fd, trigger.c_str(), trigger.size() + 1) !=
        static_cast<ssize_t>(trigger.size() + 1)) {
      return fail();
    }
    if (!Watch(epoll_, fd, EPOLLPRI, triggers_.size() - 1)) return fail();
  }
  // A trigger whose first event cannot be checked against the totals is not used.
  const auto totals = ReadPressure({file});
  if (!totals) return fail();
  for (size_t i = before; i < triggers_.size(); ++i) {
    triggers_[i].filter = TriggerFilter(triggers_[i].full ? totals->full : totals->some);
  }
  return true;
}

void PressureEventSource::dropTriggers() {
  for (auto& trigger : triggers_) close(trigger.fd);
  triggers_.clear();
  triggersArmed_ = false;
}

std::string PressureEventSource::cgroupEvents() const {
  if (inotify_ >= 0) return "memory.events";
  if (cgroupV1_.fd() < 0) return "";
  return cgroupV1_.thresholds() > 0 ? "usage and oom" : "oom";
}

void PressureEventSource::run() {
  LevelReader::Reading last = initial_;
  auto fullAt = std::chrono::steady_clock::now();
  // CPU of one wake-up with its evaluation, averaged over the last few (1/8 weight each).
  std::chrono::nanoseconds sampleCpu{0};
  std::chrono::nanoseconds cpuAtSleep = ThreadCpu();
  for (;;) {
    const auto cpuNow = ThreadCpu();
    const auto cycle = cpuNow - cpuAtSleep;
    sampleCpu = sampleCpu.count() == 0 ? cycle : sampleCpu + (cycle - sampleCpu) / 8;
    cpuAtSleep = cpuNow;
    const auto interval = SampleDelay(options_, last, sampleCpu);
    interval_ = interval.count();
    itimerspec next{};
    next.it_value.tv_sec = interval.count() / 1000;
    next.it_value.tv_nsec = (interval.count() % 1000) * 1'000'000;
    if (next.it_value.tv_sec == 0 && next.it_value.tv_nsec == 0) next.it_value.tv_nsec = 1;
    timerfd_settime(timer_, 0, &next, nullptr);

    epoll_event events[8];
    const int n = epoll_wait(epoll_, events, 8, -1);
    if (n < 0) continue;  // EINTR

    Triggered triggered;
    bool triggerLost = false;
    bool notified = false;
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kStopTag) return;
      notified |= tag != kTimerTag;
      if (tag == kTimerTag || tag == kInotifyTag || tag == kCgroupV1Tag) {
        Drain(tag == kTimerTag ? timer_ : tag == kInotifyTag ? inotify_ : cgroupV1_.fd());
        continue;
      }
      if (tag >= triggers_.size()) continue;  // dropped earlier in this batch
      auto& trigger = triggers_[tag];
      if (events[i].events & (EPOLLERR | EPOLLHUP)) {
        // The cgroup went away or PSI was switched off: the trigger will not fire again.
        triggerLost = true;
      } else if (events[i].events & EPOLLPRI) {
        const auto totals = ReadPressure({trigger.file});
        if (totals && trigger.filter.accept(trigger.full ? totals->full : totals->some)) {
          (trigger.full ? triggered.full : triggered.some) = true;
        }
      }
    }
    if (triggerLost) dropTriggers();

    const auto now = std::chrono::steady_clock::now();
    const bool full = notified || now - fullAt >= kFullReadingInterval;
    try {
      // A change found here reaches the handler inside the reading, as one found by a query.
      last = reader_->sample(triggered,
                             full ? LevelReader::Depth::kFull : LevelReader::Depth::kMoving);
      if (full) fullAt = now;
    } catch (...) {
      // No level to report (the files went away): skip this wake-up, keep the last level.
      continue;
    }
    if (options_.onEvaluated) options_.onEvaluated(last.level);
  }
}

}  // namespace memory_pressure
