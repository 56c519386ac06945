#include "memory_pressure/linux/file_reader.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "fake_system.h"

namespace memory_pressure {
namespace {

// Whether a file is kept open or opened afresh, every reading gives its content at that moment.
TEST(FileReader, EachReadingGivesTheContentOfThatMoment) {
  FileReader files;
  // A kernel pseudo-file, kept open between readings: the thread's name.
  char name[16] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, name), 0);
  ASSERT_EQ(prctl(PR_SET_NAME, "tidewell-one"), 0);
  EXPECT_EQ(files.read("/proc/thread-self/comm"), "tidewell-one\n");
  ASSERT_EQ(prctl(PR_SET_NAME, "tidewell-two"), 0);
  EXPECT_EQ(files.read("/proc/thread-self/comm"), "tidewell-two\n");
  prctl(PR_SET_NAME, name);

  // A file a test replaces by rename: the new file, not the one first opened.
  testing::FakeSystem sys;
  sys.write("proc/value", "one\n");
  EXPECT_EQ(files.read(sys.path("proc/value")), "one\n");
  sys.write("proc/value", "two\n");
  EXPECT_EQ(files.read(sys.path("proc/value")), "two\n");
  sys.remove("proc/value");
  EXPECT_EQ(files.read(sys.path("proc/value")), std::nullopt);
}

}  // namespace
}  // namespace memory_pressure
