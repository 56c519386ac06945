#pragma once

// A multi-step install that leaves nothing behind when a later step fails: each step that
// succeeds adds its undo, and unless the install commits, the undos run in reverse order.

#include <functional>
#include <utility>
#include <vector>

namespace nodeapi {

class Rollback {
 public:
  Rollback() = default;
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  ~Rollback() {
    for (auto undo = undos_.rbegin(); undo != undos_.rend(); ++undo) (*undo)();
  }

  // `undo` must not throw.
  void add(std::function<void()> undo) { undos_.push_back(std::move(undo)); }
  // Every step stays.
  void commit() { undos_.clear(); }

 private:
  std::vector<std::function<void()>> undos_;
};

}  // namespace nodeapi
