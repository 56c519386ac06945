#include "local_store/persistence/commit_group.h"

#include <utility>

namespace local_store {

void CommitGroup::join(Member& member, const Turn& turn) {
  std::unique_lock lock(mutex_);
  waiting_.push_back(&member);
  if (std::exchange(leading_, true)) {
    done_.wait(lock, [&] { return member.done; });
    if (member.failure) std::rethrow_exception(member.failure);
    return;
  }
  std::vector<Member*> members;
  const Take take = [&]() -> std::span<Member* const> {
    std::lock_guard taking(mutex_);
    members.swap(waiting_);
    return members;
  };
  while (!waiting_.empty()) {
    lock.unlock();
    try {
      turn(take);
    } catch (...) {
      for (Member* each : members)
        if (!each->failure) each->failure = std::current_exception();
    }
    lock.lock();
    for (Member* each : members) each->done = true;
    members.clear();
    done_.notify_all();
  }
  leading_ = false;
  // Taken into another's commit, the member may be settled after this thread's turns.
  done_.wait(lock, [&] { return member.done; });
  lock.unlock();
  if (member.failure) std::rethrow_exception(member.failure);
}

std::vector<CommitGroup::Member*> CommitGroup::takeWaiting() {
  std::vector<Member*> members;
  std::lock_guard lock(mutex_);
  members.swap(waiting_);
  return members;
}

void CommitGroup::settle(std::span<Member* const> members, const std::exception_ptr& failure) {
  if (members.empty()) return;
  std::lock_guard lock(mutex_);
  for (Member* each : members) {
    if (failure && !each->failure) each->failure = failure;
    each->done = true;
  }
  done_.notify_all();
}

}  // namespace local_store
