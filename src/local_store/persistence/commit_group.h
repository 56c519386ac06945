#pragma once

// Changes that threads bring at the same time, made in one writer's turn and committed to the
// store file together: the first thread that finds no turn under way takes one for every change
// waiting, then for those that came meanwhile, until none waits. A commit costs about the same
// for one change as for a hundred, so threads that each committed their own would queue on it.
// Each thread returns once the turn that made its change is committed. Used by LocalStore.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace local_store {

class CommitGroup {
 public:
  // One thread's change, named by the id it changes.
  struct Member {
    std::uint64_t id = 0;
    std::exception_ptr failure;  // set by the turn: why the change is not made
    bool done = false;           // under the group's mutex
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

  // The members waiting, taken into a commit that another change makes under the same writer's
  // lock: the caller makes their changes in it, and settles them once it is committed or failed.
  std::vector<Member*> takeWaiting();
  // Each member taken returns from join(), throwing `failure` if there is one and it has none.
  void settle(std::span<Member* const> members, const std::exception_ptr& failure);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Member*> waiting_;
  bool leading_ = false;  // a thread runs turns
};

}  // namespace local_store
