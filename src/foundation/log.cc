#include "foundation/log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

namespace foundation {
namespace {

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

}  // namespace

void Log(std::string_view message) {
  // Never destroyed: pool and store threads log while exit handlers run.
  static const std::string& process = *new std::string(ProcessName());
  static const bool forgetsAfterFork =
      pthread_atfork(nullptr, nullptr, [] { generation.fetch_add(1); }) == 0;
  (void)forgetsAfterFork;
  if (cache.generation != generation.load(std::memory_order_relaxed)) {
    cache = ThreadCache{};
    cache.generation = generation.load(std::memory_order_relaxed);
    cache.process =
        process + "[" + std::to_string(getpid()) + ":" + std::to_string(syscall(SYS_gettid)) + "] ";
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
  std::string line;
  line.reserve(std::char_traits<char>::length(cache.stamp) + sizeof digits + cache.process.size() +
               message.size() + 1);
  line.append(cache.stamp).append(digits, sizeof digits).append(cache.process).append(message);
  line.push_back('\n');
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace foundation
