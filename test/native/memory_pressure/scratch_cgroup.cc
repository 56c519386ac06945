#include "scratch_cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace memory_pressure::testing {
namespace {

namespace fs = std::filesystem;

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Writes a byte to every page of `block`, so that each is faulted in and charged to the cgroup.
// Not instrumented: ThreadSanitizer would shadow the writes, and the shadow is charged to the
// small cgroup too. (MAP_POPULATE would spare the writes, but qemu-user drops it.)
__attribute__((no_sanitize("thread"))) void FaultIn(void* block, size_t size) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t offset = 0; offset < size; offset += page) {
    static_cast<volatile char*>(block)[offset] = 1;
  }
}

// The child: holds 1 MiB blocks, each faulted in so that it is charged, as many as it is told.
[[noreturn]] void Hold(int commands, int replies) {
  constexpr size_t kBlock = 1 << 20;
  constexpr uint32_t kMaxBlocks = 4096;
  static void* blocks[kMaxBlocks];
  uint32_t held = 0;
  uint32_t wanted = 0;
  while (read(commands, &wanted, sizeof wanted) == sizeof wanted) {
    if (wanted > kMaxBlocks) wanted = kMaxBlocks;
    for (; held < wanted; ++held) {
      blocks[held] =
          mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (blocks[held] == MAP_FAILED) _exit(2);
      FaultIn(blocks[held], kBlock);
    }
    for (; held > wanted; --held) munmap(blocks[held - 1], kBlock);
    const char done = 1;
    if (write(replies, &done, 1) != 1) break;
  }
  _exit(0);
}

}  // namespace

std::unique_ptr<ScratchCgroup> ScratchCgroup::Make(uint64_t limitBytes, std::string& whyNot) {
  const Layout own = Layout::Resolve({});
  if (own.memoryCgroup == Layout::Cgroup::kNone || own.memoryDirs.empty()) {
    whyNot = "this process has no memory cgroup";
    return nullptr;
  }
  std::unique_ptr<ScratchCgroup> made(new ScratchCgroup);
  made->v1_ = own.memoryCgroup == Layout::Cgroup::kV1;
  const std::string& parent = own.memoryDirs.front();
  const std::string& mount = own.memoryDirs.back();
  made->dir_ = parent + "/tidewell-test-" + std::to_string(getpid());
  if (mkdir(made->dir_.c_str(), 0755) != 0) {
    whyNot = "cannot make a cgroup under " + parent + ": " + std::strerror(errno);
    made->dir_.clear();
    return nullptr;
  }
  const std::string limitFile = made->v1_ ? "/memory.limit_in_bytes" : "/memory.max";
  if (!made->v1_ && !fs::exists(made->dir_ + limitFile)) {
    // v2 hands the controller down only where the parent enables it for its children.
    WriteFile(parent + "/cgroup.subtree_control", "+memory");
    if (!fs::exists(made->dir_ + limitFile)) {
      whyNot = "the memory controller is not delegated below " + parent;
      return nullptr;
    }
  }
  if (!WriteFile(made->dir_ + limitFile, std::to_string(limitBytes))) {
    whyNot = "cannot set " + made->dir_ + limitFile;
    return nullptr;
  }

  char pattern[] = "/tmp/tidewell-proc-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  made->procDir_ = pattern;
  fs::create_directories(made->procDir_ + "/self");
  // The machine's own memory is not the run's to control: a busy machine low on it would raise
  // the level before the cgroup does. The cgroup's limit is what the run fills.
  WriteFile(made->procDir_ + "/meminfo",
            "MemTotal:       16777216 kB\nMemAvailable:   16777216 kB\n");
  fs::create_symlink("/proc/pressure", made->procDir_ + "/pressure");
  const std::string path = made->dir_.substr(mount.size());
  WriteFile(made->procDir_ + "/self/cgroup",
            made->v1_ ? "4:memory:" + path + "\n" : "0::" + path + "\n");

  int commands[2];
  int replies[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2");
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    close(commands[1]);
    close(replies[0]);
    Hold(commands[0], replies[1]);
  }
  close(commands[0]);
  close(replies[1]);
  made->child_ = child;
  made->toChild_ = commands[1];
  made->fromChild_ = replies[0];
  if (!WriteFile(made->dir_ + "/cgroup.procs", std::to_string(child))) {
    whyNot = "cannot move a process into " + made->dir_;
    return nullptr;
  }
  return made;
}

void ScratchCgroup::hold(uint32_t mib) {
  char done = 0;
  if (write(toChild_, &mib, sizeof mib) != sizeof mib || read(fromChild_, &done, 1) != 1) {
    throw std::runtime_error("the child in the cgroup went away");
  }
}

ScratchCgroup::~ScratchCgroup() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
  std::error_code ignored;
  if (!procDir_.empty()) fs::remove_all(procDir_, ignored);
  // The kernel lets a cgroup go once its last process has been reaped, which can lag the wait.
  for (int attempt = 0; !dir_.empty() && attempt < 100; ++attempt) {
    if (rmdir(dir_.c_str()) == 0 || errno == ENOENT) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace memory_pressure::testing
