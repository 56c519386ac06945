#include "local_store/persistence/commit_group.h"

#include <utility>

#include "tasks/thread_pool.h"

namespace local_store {

void CommitGroup::join(Member& member, const Turn& turn) {
  std::unique_lock lock(mutex_);
  waiting_.push_back(&member);
  // Its caller waits and may be any thread: the answers of others go to a worker.
  if (!std::exchange(leading_, true)) lead(lock, turn, false);
  // Taken into another's commit, the member may be settled after this thread's turns.
  done_.wait(lock, [&] { return member.done; });
  lock.unlock();
  if (member.failure) std::rethrow_exception(member.failure);
}

void CommitGroup::joinThen(std::uint64_t id, Answer answer, const Turn& turn) noexcept {
  Member* member = nullptr;
  std::unique_lock lock(mutex_, std::defer_lock);
  try {
    member = new Member;
    member->id = id;
    member->answer = std::move(answer);
    lock.lock();
    waiting_.push_back(member);
  } catch (...) {
    // Not waiting (no memory for it): it has no turn, so no one else answers it.
    if (lock.owns_lock()) lock.unlock();
    const std::exception_ptr failure = std::current_exception();
    const Answer unanswered = member ? std::move(member->answer) : std::move(answer);
    delete member;
    tasks::RunBackgroundJob([&] { unanswered(failure); });
    return;
  }
  if (!std::exchange(leading_, true)) lead(lock, turn, true);
}

void CommitGroup::lead(std::unique_lock<std::mutex>& lock, const Turn& turn, bool answerHere) {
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
    Member* answered = DoneLocked(members);
    members.clear();
    done_.notify_all();
    if (!answered) continue;
    // Those that came meanwhile wait for the next turn, which this thread runs next.
    lock.unlock();
    if (answerHere) {
      AnswerAll(answered);
    } else {
      AnswerOnWorker(answered);
    }
    lock.lock();
  }
  leading_ = false;
}

std::vector<CommitGroup::Member*> CommitGroup::takeWaiting() {
  std::vector<Member*> members;
  std::lock_guard lock(mutex_);
  members.swap(waiting_);
  return members;
}

void CommitGroup::settle(std::span<Member* const> members, const std::exception_ptr& failure) {
  if (members.empty()) return;
  Member* answered = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (failure)
      for (Member* each : members)
        if (!each->failure) each->failure = failure;
    answered = DoneLocked(members);
    done_.notify_all();
  }
  if (answered) AnswerOnWorker(answered);
}

CommitGroup::Member* CommitGroup::DoneLocked(std::span<Member* const> members) {
  Member* first = nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    Member* each = *it;
    if (each->answer) {
      each->nextAnswered = first;
      first = each;
    } else {
      each->done = true;
    }
  }
  return first;
}

void CommitGroup::AnswerAll(Member* first) noexcept {
  while (first) {
    const std::unique_ptr<Member> member(first);
    first = member->nextAnswered;
    tasks::RunBackgroundJob([&] { member->answer(member->failure); });
  }
}

void CommitGroup::AnswerOnWorker(Member* first) noexcept {
  try {
    tasks::ThreadPool::shared().submit([first] { AnswerAll(first); });
    return;
  } catch (...) {
    // No memory to queue it: answered here rather than never.
  }
  AnswerAll(first);
}

}  // namespace local_store
