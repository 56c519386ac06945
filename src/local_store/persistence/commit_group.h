#pragma once

// Changes that threads bring at the same time, made in one writer's turn and committed to the
// store file together: the first thread that finds no turn under way takes one for every change
// waiting, then for those that came meanwhile, until none waits. A commit costs about the same
// for one change as for a hundred, so threads that each committed their own would queue on it.
// A thread that joins to wait returns once the turn that made its change is committed; one that
// joins with an answer returns at once, unless it runs the turns, and its change is answered by
// whoever settles it. Used by LocalStore.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace local_store {

class CommitGroup {
 public:
  // What a change that no thread waits for is answered with: its failure, none once committed.
  using Answer = std::function<void(std::exception_ptr)>;
  // One thread's change, named by the id it changes.
  struct Member {
    std::uint64_t id = 0;
    std::exception_ptr failure;      // set by the turn: why the change is not made
    bool done = false;               // under the group's mutex
    Answer answer;                   // set for a member joined with one (joinThen), which it owns
    Member* nextAnswered = nullptr;  // once settled: the next of the members answered together
  };
  // Gives the members of a turn: every one waiting when it is called.
  using Take = std::function<std::span<Member* const>()>;
  // Calls `take` once, when it holds what the changes need (the store's writer lock), so that the
  // members that came while it waited for that are made in the same turn; makes the changes of
  // the members it took, and commits them; sets the failure of each that it could not make. Runs
  // on one thread at a time.
  using Turn = std::function<void(const Take& take)>;

  // Runs `turn` over `member` and whatever other members wait, on this thread or another, and
  // returns once it has (or another commit has made the change: takeWaiting); throws the
  // member's failure.
  void join(Member& member, const Turn& turn);
  // The same change, answered through `answer` exactly once, never by throwing: here once this
  // thread's turns are committed when it runs them, else by the thread that settles it. Either
  // way this thread answers the other members of its turns, since its caller is not waiting.
  void joinThen(std::uint64_t id, Answer answer, const Turn& turn) noexcept;

  // The members waiting, taken into a commit that another change makes under the same writer's
  // lock: the caller makes their changes in it, and settles them once it is committed or failed.
  std::vector<Member*> takeWaiting();
  // Each member taken returns from join(), throwing `failure` if there is one and it has none;
  // one joined with an answer is answered on a worker, since the caller holds the writer's lock.
  void settle(std::span<Member* const> members, const std::exception_ptr& failure);

 private:
  // Runs turns until none waits, the group's mutex held on entry and on return; answers the
  // members joined with an answer here when `answerHere`, else on a worker.
  void lead(std::unique_lock<std::mutex>& lock, const Turn& turn, bool answerHere);
  // The members of a settled turn, under the group's mutex: those joined to wait are done, and
  // return as soon as the mutex is let go; those joined with an answer are linked in order, the
  // first given, to be answered once it is let go. Takes no memory, so none goes unanswered.
  static Member* DoneLocked(std::span<Member* const> members);
  // Answers each linked member and lets it go.
  static void AnswerAll(Member* first) noexcept;
  static void AnswerOnWorker(Member* first) noexcept;

  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Member*> waiting_;
  bool leading_ = false;  // a thread runs turns
};

}  // namespace local_store
