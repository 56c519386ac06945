#include "tasks/async_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "next_blocking.h"
#include "tasks/task.h"

namespace tasks {
namespace {

using namespace std::chrono_literals;
using Stream = AsyncStream<int>;

// Reads `stream` to its end through continuations; the future holds what was read.
std::future<std::vector<int>> ReadAll(std::shared_ptr<Stream> stream,
                                      CancellationPtr cancellation) {
  struct Reader {
    std::shared_ptr<Stream> stream;
    CancellationPtr cancellation;
    std::vector<int> read;
    std::promise<std::vector<int>> done;
    static void next(std::shared_ptr<Reader> self) {
      self->stream->next(self->cancellation, [self](std::optional<int> element) {
        if (!element) return self->done.set_value(std::move(self->read));
        self->read.push_back(*element);
        next(self);
      });
    }
  };
  auto reader = std::make_shared<Reader>();
  reader->stream = std::move(stream);
  reader->cancellation = std::move(cancellation);
  auto future = reader->done.get_future();
  Reader::next(reader);
  return future;
}

TEST(AsyncStreamTest, DeliversInYieldOrderWhetherBufferedOrAwaited) {
  auto stream = Stream::make();
  for (int i = 0; i < 500; ++i) stream->yield(i);  // buffered before the reader comes
  auto read = ReadAll(stream, nullptr);
  for (int i = 500; i < 1000; ++i) stream->yield(i);  // mostly handed to a waiting reader
  stream->finish();
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  auto elements = read.get();
  ASSERT_EQ(elements.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(elements[i], i);
}

TEST(AsyncStreamTest, FinishDeliversWhatWasYieldedThenEndsAndDropsLaterElements) {
  auto stream = Stream::make();
  stream->yield(1);
  stream->yield(2);
  stream->finish();
  stream->yield(3);  // after finish: dropped
  EXPECT_EQ(NextBlocking(*stream, nullptr), 1);
  EXPECT_FALSE(stream->isTerminated());
  EXPECT_EQ(NextBlocking(*stream, nullptr), 2);
  EXPECT_EQ(NextBlocking(*stream, nullptr), std::nullopt);
  EXPECT_TRUE(stream->isTerminated());
  stream->yield(4);
  EXPECT_EQ(NextBlocking(*stream, nullptr), std::nullopt);
}

// Taking the buffer at once gives what `next` would have given one by one, and leaves the end, or
// whatever comes later, to `next`.
TEST(AsyncStreamTest, TakingTheBufferGivesItInOrderAndLeavesTheRestToNext) {
  auto stream = Stream::make();
  EXPECT_TRUE(stream->takeBuffered().empty());
  stream->yield(1);
  stream->yield(2);
  EXPECT_EQ(stream->takeBuffered(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(stream->takeBuffered().empty());
  stream->yield(3);
  EXPECT_EQ(NextBlocking(*stream, nullptr), 3);
  stream->yield(4);
  EXPECT_FALSE(stream->isDrained());
  stream->finish();
  EXPECT_FALSE(stream->isDrained());
  EXPECT_EQ(stream->takeBuffered(), (std::vector<int>{4}));
  EXPECT_TRUE(stream->isDrained());
  EXPECT_FALSE(stream->isTerminated());
  EXPECT_EQ(NextBlocking(*stream, nullptr), std::nullopt);
  EXPECT_TRUE(stream->takeBuffered().empty());

  auto cancelled = Stream::make();
  cancelled->yield(5);
  auto cancellation = std::make_shared<Cancellation>();
  cancellation->cancel();
  EXPECT_EQ(NextBlocking(*cancelled, cancellation), std::nullopt);
  EXPECT_TRUE(cancelled->takeBuffered().empty());
  EXPECT_TRUE(cancelled->isDrained());
}

TEST(AsyncStreamTest, FinishOfAnEmptyStreamWithoutReaderStillDropsLaterElements) {
  auto stream = Stream::make();
  stream->finish();
  stream->yield(1);
  EXPECT_EQ(NextBlocking(*stream, nullptr), std::nullopt);
}

TEST(AsyncStreamTest, FinishWakesAWaitingReaderWithTheEnd) {
  auto stream = Stream::make();
  auto read = ReadAll(stream, nullptr);
  stream->finish();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(read.get().empty());
}

TEST(AsyncStreamTest, CancellingWakesAWaitingReaderAtOnceAndEndsTheStream) {
  auto stream = Stream::make();
  auto cancellation = std::make_shared<Cancellation>();
  stream->yield(7);
  std::promise<std::optional<int>> first, second;
  stream->next(cancellation, [&](std::optional<int> e) { first.set_value(e); });
  ASSERT_EQ(first.get_future().get(), 7);
  const auto start = std::chrono::steady_clock::now();
  stream->next(cancellation, [&](std::optional<int> e) { second.set_value(e); });
  cancellation->cancel();
  auto woken = second.get_future();
  ASSERT_EQ(woken.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(woken.get(), std::nullopt);
  EXPECT_TRUE(stream->isTerminated());
  stream->yield(8);
  EXPECT_EQ(NextBlocking(*stream, cancellation), std::nullopt);
}

TEST(AsyncStreamTest, AReaderOfAnAlreadyCancelledTaskSeesTheEndEvenWithElementsBuffered) {
  auto stream = Stream::make();
  stream->yield(1);
  auto cancellation = std::make_shared<Cancellation>();
  cancellation->cancel();
  EXPECT_EQ(NextBlocking(*stream, cancellation), std::nullopt);
}

TEST(AsyncStreamTest, WaitingReadersHoldNoWorker) {
  // Far more waiting readers than workers: if each held a worker, the job below could not run.
  const std::size_t readers = ThreadPool::shared().size() * 8;
  std::vector<std::shared_ptr<Stream>> streams;
  std::vector<std::future<std::vector<int>>> reads;
  for (std::size_t i = 0; i < readers; ++i) {
    streams.push_back(Stream::make());
    reads.push_back(ReadAll(streams.back(), nullptr));
  }
  std::promise<void> ran;
  Detached([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  for (std::size_t i = 0; i < readers; ++i) {
    streams[i]->yield(static_cast<int>(i));
    streams[i]->finish();
  }
  for (std::size_t i = 0; i < readers; ++i) {
    ASSERT_EQ(reads[i].wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reads[i].get(), std::vector<int>{static_cast<int>(i)});
  }
}

// Producers, a finish and a cancellation race with one reader; each continuation runs exactly
// once and the reader sees each producer's elements in that producer's order.
TEST(AsyncStreamTest, ConcurrentProducersFinishAndCancelAreRaceFree) {
  for (int round = 0; round < 50; ++round) {
    auto stream = Stream::make();
    auto cancellation = std::make_shared<Cancellation>();
    auto read = ReadAll(stream, cancellation);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
      producers.emplace_back([stream, p] {
        for (int i = 0; i < 200; ++i) stream->yield(p * 1000 + i);
      });
    }
    std::thread ender([&, round] {
      if (round % 2)
        cancellation->cancel();
      else
        stream->finish();
    });
    for (auto& t : producers) t.join();
    ender.join();
    stream->finish();
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    std::vector<int> last(4, -1);
    for (int element : read.get()) {
      const int p = element / 1000;
      EXPECT_GT(element % 1000, last[p]);
      last[p] = element % 1000;
    }
  }
}

}  // namespace
}  // namespace tasks
