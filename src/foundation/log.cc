#include "foundation/log.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

namespace foundation {
namespace {

// Held lines are written out once they reach this size, so a long run of held lines costs a
// bounded buffer and still one write per many lines.
constexpr std::size_t kHeldBound = 64 * 1024;

std::string ProcessName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "node" : name;
}

// getpid and gettid are system calls and the date text changes once a second, while a busy
// process logs a line per call: each thread keeps its ids and the text of its last second. A
// forked child has new ids, so forking starts a new generation of the caches.
std::atomic<unsigned> generation{1};

struct ThreadCache {
  unsigned generation = 0;
  std::string process;  // "<process>[<pid>:<tid>] "
  std::time_t second = -1;
  char stamp[32] = {};  // "YYYY-MM-DD HH:MM:SS."
};
thread_local ThreadCache cache;

struct LogState {
  const std::string process = ProcessName();
  std::mutex heldMutex;
  std::string held;  // whole lines, in the order they were logged
  // Set while `held` has lines or is being written: a line logged then must take the mutex, so
  // that it follows them.
  std::atomic<bool> holding{false};
};

void OnExit();

LogState& State() {
  // Never destroyed: pool and store threads log while exit handlers run.
  static LogState& state = []() -> LogState& {
    auto* made = new LogState;
    // The mutex is held across fork, so the child's copy of the held lines is whole; the child
    // drops them, since its parent writes them.
    pthread_atfork([] { State().heldMutex.lock(); }, [] { State().heldMutex.unlock(); },
                   [] {
                     LogState& child = State();
                     child.held.clear();
                     child.holding.store(false);
                     generation.fetch_add(1);
                     child.heldMutex.unlock();
                   });
    std::atexit(OnExit);
    return *made;
  }();
  return state;
}

// Appends the line of `message`, stamped now, to `out`.
void AppendLine(const LogState& state, std::string& out, std::string_view message) {
  if (cache.generation != generation.load(std::memory_order_relaxed)) {
    cache = ThreadCache{};
    cache.generation = generation.load(std::memory_order_relaxed);
    cache.process = state.process + "[" + std::to_string(getpid()) + ":" +
                    std::to_string(syscall(SYS_gettid)) + "] ";
  }
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (seconds != cache.second) {
    std::tm local{};
    localtime_r(&seconds, &local);
    std::strftime(cache.stamp, sizeof cache.stamp, "%Y-%m-%d %H:%M:%S.", &local);
    cache.second = seconds;
  }
  const char digits[4] = {static_cast<char>('0' + millis / 100),
                          static_cast<char>('0' + millis / 10 % 10),
                          static_cast<char>('0' + millis % 10), ' '};
  out.reserve(out.size() + std::char_traits<char>::length(cache.stamp) + sizeof digits +
              cache.process.size() + message.size() + 1);
  out.append(cache.stamp).append(digits, sizeof digits).append(cache.process).append(message);
  out.push_back('\n');
}

// A held batch may carry many lines, so a signal or a full non-blocking stderr (a host may set
// O_NONBLOCK on a pipe it shares) does not drop the rest: an interrupted write is retried, and a
// full one waits until stderr takes more. A reader that takes nothing for a second loses the rest
// rather than stopping this thread for good.
void WriteAll(std::string_view text) {
  constexpr int kStalledMs = 1000;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{STDERR_FILENO, POLLOUT, 0};
      int ready = 0;
      do {
        ready = ::poll(&writable, 1, kStalledMs);
      } while (ready < 0 && errno == EINTR);
      if (ready > 0) continue;
    }
    break;
  }
}

// Writes whole lines to stderr. A regular file takes them in one write. A pipe or a terminal
// keeps a write whole only up to PIPE_BUF bytes (another process's write may come between the
// parts of a longer one), so there a longer text goes in pieces that end at line ends.
void WriteLines(std::string_view text) {
  struct stat status {};
  if (text.size() <= PIPE_BUF || (fstat(STDERR_FILENO, &status) == 0 && S_ISREG(status.st_mode))) {
    WriteAll(text);
    return;
  }
  while (!text.empty()) {
    std::size_t end =
        text.size() <= PIPE_BUF ? std::string_view::npos : text.rfind('\n', PIPE_BUF - 1);
    if (end == std::string_view::npos) end = text.find('\n');  // a line longer than PIPE_BUF
    const std::size_t piece = end == std::string_view::npos ? text.size() : end + 1;
    WriteAll(text.substr(0, piece));
    text.remove_prefix(piece);
  }
}

// With state.heldMutex held.
void WriteHeldLocked(LogState& state) {
  WriteLines(state.held);
  state.held.clear();
  state.holding.store(false, std::memory_order_release);
}

void OnExit() { WriteHeldLog(); }

}  // namespace

void Log(std::string_view message) {
  LogState& state = State();
  std::string line;
  AppendLine(state, line, message);
  if (state.holding.load(std::memory_order_acquire)) {
    std::lock_guard lock(state.heldMutex);
    if (!state.held.empty()) {
      state.held.append(line);
      WriteHeldLocked(state);
      return;
    }
  }
  WriteAll(line);
}

void LogWithoutAllocating(std::string_view first, std::string_view second) noexcept {
  constexpr std::size_t kLineBound = 1024;
  char line[kLineBound];
  std::size_t size = 0;
  const auto append = [&](std::string_view text) {
    const std::size_t room = kLineBound - 1 - size;  // one byte kept for the line end
    const std::size_t taken = text.size() < room ? text.size() : room;
    std::memcpy(line + size, text.data(), taken);
    size += taken;
  };
  LogState* state = nullptr;
  try {
    state = &State();
  } catch (...) {
    // Never made, and no memory to make it: the line goes out without the process name.
  }
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::size_t stampSize = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  append({stamp, stampSize});
  char ids[64];
  const int idsSize = std::snprintf(
      ids, sizeof ids, ".%03d ",
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000));
  if (idsSize > 0) append({ids, static_cast<std::size_t>(idsSize)});
  append(state ? std::string_view(state->process) : std::string_view("node"));
  const int pidSize = std::snprintf(ids, sizeof ids, "[%d:%ld] ", static_cast<int>(getpid()),
                                    static_cast<long>(syscall(SYS_gettid)));
  if (pidSize > 0) append({ids, static_cast<std::size_t>(pidSize)});
  append(first);
  append(second);
  line[size++] = '\n';
  if (state && state->holding.load(std::memory_order_acquire)) {
    std::lock_guard lock(state->heldMutex);
    if (!state->held.empty()) WriteHeldLocked(*state);
  }
  WriteAll({line, size});
}

void HoldLog(std::string_view message) {
  LogState& state = State();
  std::lock_guard lock(state.heldMutex);
  AppendLine(state, state.held, message);
  state.holding.store(true, std::memory_order_release);
  if (state.held.size() >= kHeldBound) WriteHeldLocked(state);
}

void WriteHeldLog() {
  LogState& state = State();
  if (!state.holding.load(std::memory_order_acquire)) return;
  std::lock_guard lock(state.heldMutex);
  if (!state.held.empty()) WriteHeldLocked(state);
}

}  // namespace foundation
