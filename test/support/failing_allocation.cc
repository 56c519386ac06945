#include "failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace corvane::testing {
namespace {

// A thread fails every allocation while the era it failed in is the current one: ending the era
// ends the failure on every thread, also on pool workers that the test cannot reach.
std::atomic<unsigned> era{1};
thread_local unsigned failingEra = 0;
thread_local int successesFirst = 0;
thread_local int failuresLeft = 0;

void* Allocate(std::size_t size) {
  if (failuresLeft > 0 && successesFirst > 0) {
    --successesFirst;
  } else if (failuresLeft > 0) {
    --failuresLeft;
    throw std::bad_alloc();
  }
  if (failingEra != 0 && failingEra == era.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void FailAllocationsOnThisThread() { failingEra = era.load(); }
void FailNextAllocationsOnThisThread(int count, int after) {
  successesFirst = after;
  failuresLeft = count;
}
void LetAllocationsSucceed() { era.fetch_add(1); }

}  // namespace corvane::testing

// Every other form (sized, nothrow, arrays) of the C++ library ends in these four or in malloc
// and free, which these pair with.
void* operator new(std::size_t size) { return corvane::testing::Allocate(size); }
void* operator new[](std::size_t size) { return corvane::testing::Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
