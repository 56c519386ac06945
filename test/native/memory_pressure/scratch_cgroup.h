// A memory cgroup made for one run inside this process's own, with a child process placed in it
// that holds as much memory as it is told to. Roots that name it as "self" point a reader at it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "memory_pressure/linux/memory_snapshot.h"

namespace memory_pressure::testing {

class ScratchCgroup {
 public:
  // Makes the cgroup, limited to `limitBytes`, and starts its child, before any thread of the
  // caller exists (the child is forked). Null with `whyNot` set where the machine does not allow
  // it (no memory cgroup, no permission, the controller not delegated).
  static std::unique_ptr<ScratchCgroup> Make(uint64_t limitBytes, std::string& whyNot);
  // Ends the child and removes the cgroup.
  ~ScratchCgroup();

  ScratchCgroup(const ScratchCgroup&) = delete;
  ScratchCgroup& operator=(const ScratchCgroup&) = delete;

  // /proc with the cgroup as self's and a machine with its memory free (the rest links to the
  // real /proc), and the real cgroup root.
  Roots roots() const { return {procDir_, "/sys/fs/cgroup"}; }
  bool v1() const { return v1_; }
  const std::string& dir() const { return dir_; }
  // Returns once the child holds `mib` MiB of written memory, growing or shrinking to it.
  void hold(uint32_t mib);

 private:
  ScratchCgroup() = default;

  std::string dir_;      // the cgroup's directory
  std::string procDir_;  // the /proc stand-in
  bool v1_ = false;
  pid_t child_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

}  // namespace memory_pressure::testing
