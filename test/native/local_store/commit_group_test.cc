// Changes committed together: a change joined with an answer holds no thread while another runs
// the turn, and is answered once, after the turn or the commit that took it.

#include "local_store/persistence/commit_group.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace local_store::testing {
namespace {

using namespace std::chrono_literals;

// What an answer gave, and on which thread.
struct Answered {
  std::promise<std::exception_ptr> failure;
  std::thread::id thread;
  std::future<std::exception_ptr> future = failure.get_future();
  CommitGroup::Answer answer() {
    return [this](std::exception_ptr given) {
      thread = std::this_thread::get_id();
      failure.set_value(std::move(given));
    };
  }
  std::exception_ptr take() {
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << "never answered";
    return future.get();
  }
};

// While one thread's turn is under way, a change joined with an answer returns at once; the
// turn's thread runs the next turn for it, and it is answered after that turn, on a worker, since
// the turn's thread waits for its own change.
TEST(CommitGroupTest, AChangeJoinedWithAnAnswerWaitsForNoTurn) {
  CommitGroup group;
  std::promise<void> inTurn, release;
  std::vector<std::vector<std::uint64_t>> turns;
  const CommitGroup::Turn turn = [&](const CommitGroup::Take& take) {
    std::vector<std::uint64_t> ids;
    for (const CommitGroup::Member* member : take()) ids.push_back(member->id);
    turns.push_back(ids);
    if (turns.size() == 1) {
      inTurn.set_value();
      release.get_future().wait();
    }
  };
  std::thread leader([&] {
    CommitGroup::Member member;
    member.id = 1;
    group.join(member, turn);
  });
  inTurn.get_future().wait();
  Answered answered;
  auto joined = std::async(std::launch::async, [&] { group.joinThen(2, answered.answer(), turn); });
  ASSERT_EQ(joined.wait_for(10s), std::future_status::ready) << "joinThen waited for the turn";
  EXPECT_EQ(answered.future.wait_for(0s), std::future_status::timeout) << "answered uncommitted";
  release.set_value();
  leader.join();
  EXPECT_EQ(answered.take(), nullptr);
  EXPECT_NE(answered.thread, leader.get_id());
  EXPECT_EQ(turns, (std::vector<std::vector<std::uint64_t>>{{1}, {2}}));
}

// With no turn under way, the thread that joins with an answer runs it and answers here; a
// change taken into another commit is answered once that commit settles, with its failure.
TEST(CommitGroupTest, AChangeIsAnsweredByItsTurnOrByTheCommitThatTookIt) {
  CommitGroup group;
  Answered here;
  group.joinThen(1, here.answer(), [](const CommitGroup::Take& take) {
    ASSERT_EQ(take().size(), 1u);
    throw std::runtime_error("the turn failed");
  });
  ASSERT_EQ(here.future.wait_for(0s), std::future_status::ready) << "not answered by its turn";
  EXPECT_EQ(here.thread, std::this_thread::get_id());
  EXPECT_THROW(std::rethrow_exception(here.take()), std::runtime_error);

  // A turn that finds the change taken already commits nothing for it.
  Answered taken;
  std::vector<CommitGroup::Member*> members;
  group.joinThen(2, taken.answer(), [&](const CommitGroup::Take& take) {
    members = group.takeWaiting();
    EXPECT_TRUE(take().empty());
  });
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]->id, 2u);
  EXPECT_EQ(taken.future.wait_for(0s), std::future_status::timeout) << "answered unsettled";
  group.settle(members, std::make_exception_ptr(std::logic_error("the commit failed")));
  EXPECT_THROW(std::rethrow_exception(taken.take()), std::logic_error);
}

}  // namespace
}  // namespace local_store::testing
