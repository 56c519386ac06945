// Held lines: written later, in one write with others, yet in the order they were logged, whole,
// with the stamp of when they were logged, and exactly once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"

namespace foundation {
namespace {

using namespace std::chrono_literals;

// Stderr sent to a regular file for the life of the object; text() is what it holds so far.
class StderrFile {
 public:
  StderrFile() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  std::string text() const {
    std::string out;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fileno(file_), buffer, sizeof buffer, at);
      if (n <= 0) return out;
      out.append(buffer, n);
      at += n;
    }
  }

 private:
  std::FILE* file_;
  int saved_;
};

struct Line {
  long millisOfDay;
  std::string process;  // "<name>[<pid>:<tid>]"
  std::string message;
};

// The lines of `text`; fails the test on a line that does not have the platform log's shape.
std::vector<Line> Lines(const std::string& text) {
  // The prefix alone: std::regex recurses per character, and some messages are long.
  static const std::regex prefix(
      R"(\d{4}-\d{2}-\d{2} (\d{2}):(\d{2}):(\d{2})\.(\d{3}) ([^\[ ]+\[\d+:\d+\]) )");
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    std::smatch m;
    if (!std::regex_search(line, m, prefix, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "not a log line: " << line.substr(0, 200);
      continue;
    }
    const long millis =
        ((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 1000 + std::stol(m[4]);
    lines.push_back({millis, m[5], m.suffix()});
  }
  EXPECT_EQ(start, text.size()) << "a line without its end";
  return lines;
}

// "[<pid>:", as a line's process part holds it.
std::string PidTag(pid_t pid) {
  std::string tag = "[";
  tag += std::to_string(pid);
  tag += ':';
  return tag;
}

std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  for (const Line& line : Lines(text)) messages.push_back(line.message);
  return messages;
}

TEST(HeldLog, LinesWaitForTheNextWriteAndKeepTheirOrderAndStamps) {
  const StderrFile stderrFile;
  HoldLog("first");
  std::this_thread::sleep_for(30ms);
  HoldLog("second");
  EXPECT_EQ(stderrFile.text(), "");
  std::this_thread::sleep_for(30ms);
  Log("direct");  // writes what is held first
  HoldLog("third");
  WriteHeldLog();
  WriteHeldLog();  // nothing is held any more
  const std::vector<Line> lines = Lines(stderrFile.text());
  ASSERT_EQ(lines.size(), 4u) << stderrFile.text();
  EXPECT_EQ(lines[0].message, "first");
  EXPECT_EQ(lines[1].message, "second");
  EXPECT_EQ(lines[2].message, "direct");
  EXPECT_EQ(lines[3].message, "third");
  // Each stamp is the time its line was logged, not the time it was written.
  EXPECT_GE(lines[1].millisOfDay - lines[0].millisOfDay, 25);
  EXPECT_GE(lines[2].millisOfDay - lines[1].millisOfDay, 25);
}

TEST(HeldLog, ALineFromAnotherThreadFollowsTheHeldLines) {
  const StderrFile stderrFile;
  HoldLog("held 1");
  HoldLog("held 2");
  std::thread([] { Log("other thread"); }).join();
  const std::vector<Line> lines = Lines(stderrFile.text());
  ASSERT_EQ(lines.size(), 3u) << stderrFile.text();
  EXPECT_EQ(lines[0].message, "held 1");
  EXPECT_EQ(lines[1].message, "held 2");
  EXPECT_EQ(lines[2].message, "other thread");
  EXPECT_EQ(lines[0].process, lines[1].process);
  EXPECT_NE(lines[1].process, lines[2].process);  // its own thread id
}

TEST(HeldLog, LinesPastTheBoundAreWrittenWithoutWaiting) {
  const StderrFile stderrFile;
  const std::string filler(1000, 'x');
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    expected.push_back(std::to_string(i) + " " + filler);
    HoldLog(expected.back());
  }
  const std::size_t before = stderrFile.text().size();
  EXPECT_GE(before, 64u * 1024);
  EXPECT_LT(before, 100u * 1000);
  WriteHeldLog();
  EXPECT_EQ(Messages(stderrFile.text()), expected);
}

// Stderr sent into a pipe that a thread reads, after `readerDelay`, until received() closes it.
class StderrPipe {
 public:
  explicit StderrPipe(bool nonBlocking, std::chrono::milliseconds readerDelay = 0ms) {
    if (pipe(fds_) != 0) throw std::runtime_error("no pipe");
    if (nonBlocking) fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this, readerDelay] {
      std::this_thread::sleep_for(readerDelay);
      char buffer[4096];
      for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) text_.append(buffer, n);
    });
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
  }
  ~StderrPipe() { received(); }
  // Gives stderr back and what the pipe carried.
  const std::string& received() {
    if (saved_ < 0) return text_;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    close(fds_[1]);
    reader_.join();
    close(fds_[0]);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

// A pipe keeps only writes of up to PIPE_BUF bytes whole, so held lines go through it in pieces
// that end at line ends; none is lost or cut, a line longer than PIPE_BUF included.
TEST(HeldLog, LinesThroughAPipeArriveWholeAndInOrder) {
  StderrPipe stderrPipe(false);
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back("line " + std::to_string(i) + " " + std::string(i * 7 % 250, 'y'));
    if (i == 150) expected.back() += std::string(2 * PIPE_BUF, 'z');
    HoldLog(expected.back());
  }
  WriteHeldLog();
  EXPECT_EQ(Messages(stderrPipe.received()), expected);
}

// A host may share a non-blocking pipe as stderr: a full pipe delays the held lines, it does
// not drop them.
TEST(HeldLog, AFullNonBlockingPipeDelaysTheLinesWithoutLosingThem) {
  StderrPipe stderrPipe(true, 100ms);  // the pipe fills first
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) {
    expected.push_back("line " + std::to_string(i) + " " + std::string(100, 'w'));
    HoldLog(expected.back());
  }
  WriteHeldLog();
  Log("after");
  expected.push_back("after");
  EXPECT_EQ(Messages(stderrPipe.received()), expected);
}

// The child's exit writes its own held lines; its parent's, copied into it by fork, are the
// parent's to write, once.
TEST(HeldLog, AForkedChildWritesOnlyItsOwnHeldLinesAtExit) {
  const StderrFile stderrFile;
  HoldLog("parent");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HoldLog("child");
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  WriteHeldLog();
  const std::vector<Line> lines = Lines(stderrFile.text());
  ASSERT_EQ(lines.size(), 2u) << stderrFile.text();
  EXPECT_EQ(lines[0].message, "child");
  EXPECT_NE(lines[0].process.find(PidTag(child)), std::string::npos);
  EXPECT_EQ(lines[1].message, "parent");
  EXPECT_NE(lines[1].process.find(PidTag(getpid())), std::string::npos);
}

}  // namespace
}  // namespace foundation
