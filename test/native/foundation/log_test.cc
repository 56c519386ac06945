#include "foundation/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "failing_allocation.h"

namespace foundation {
namespace {

// Runs `fn` with stderr redirected into a pipe and returns what it wrote.
template <class Fn>
std::string CaptureStderr(Fn fn) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  fn();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  return out;
}

TEST(Log, WritesOneLineWithTheNSLogPrefix) {
  const std::string out = CaptureStderr([] { Log("[native] -\xef\xb8\x8fX response is: nil"); });
  const std::regex line(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^\[]+\[\d+:\d+\] \[native\] -\xef\xb8\x8fX response is: nil\n)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

// The line of a failure report, made while memory is out, has the shape of every other line.
TEST(Log, WritesTheSameLineWithoutAllocating) {
  const std::string out = CaptureStderr([] {
    corvane::testing::FailAllocationsOnThisThread();
    LogWithoutAllocating("background task failed: ", "std::bad_alloc");
    corvane::testing::LetAllocationsSucceed();
  });
  const std::regex line(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^\[]+\[\d+:\d+\] background task failed: std::bad_alloc\n)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

}  // namespace
}  // namespace foundation
