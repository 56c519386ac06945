#pragma once

// A replacement of the global operator new for tests that need memory to run out on cue. Linked
// into an executable it replaces every allocation of the process; linked into an addon, whose
// symbols stay its own, it replaces the allocations of the code built into that addon (not those
// made inside the C++ library itself, such as a std::string's buffer).

namespace corvane::testing {

// From now on every allocation on the calling thread fails with std::bad_alloc, until
// LetAllocationsSucceed.
void FailAllocationsOnThisThread();
// Once `after` more allocations on the calling thread have succeeded, the next `count` fail; later
// ones succeed. A count of 0 ends it.
void FailNextAllocationsOnThisThread(int count, int after = 0);
// Whether an allocation on the calling thread failed since FailNextAllocationsOnThisThread: false
// while the `after` allocations that were to succeed first have not all come.
bool NextAllocationsFailedOnThisThread();
// Ends FailAllocationsOnThisThread, and FailNextAllocationsOnThisThread, for every thread.
void LetAllocationsSucceed();
// How many allocations have failed in the process so far.
unsigned FailedAllocations();

}  // namespace corvane::testing
