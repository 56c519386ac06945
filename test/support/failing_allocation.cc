#include "failing_allocation.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace corvane::testing {
namespace {

// A thread fails every allocation while the era it failed in is the current one: ending the era
// ends the failure on every thread, also on pool workers that the test cannot reach.
std::atomic<unsigned> era{1};
thread_local unsigned failingEra = 0;
thread_local unsigned countingEra = 0;
thread_local int successesFirst = 0;
thread_local int failuresLeft = 0;
std::atomic<unsigned> failed{0};

// The C++ library's own function of that name (or a sanitizer's, which stands in for it), the
// one this file replaces: memory is taken from it and given back to it, so that memory taken by
// code that calls it directly (the library itself) may be freed here, and the other way round.
template <class Function>
Function Real(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (!found) found = dlsym(RTLD_DEFAULT, name);
  if (!found) std::abort();
  return reinterpret_cast<Function>(found);
}

using New = void* (*)(std::size_t);
using Delete = void (*)(void*);
using SizedDelete = void (*)(void*, std::size_t);

template <const char* name>
void* Allocate(std::size_t size) {
  const unsigned now = era.load(std::memory_order_relaxed);
  if (failuresLeft > 0 && countingEra != now) failuresLeft = 0;
  if (failuresLeft > 0 && successesFirst > 0) {
    --successesFirst;
  } else if (failuresLeft > 0) {
    --failuresLeft;
    failed.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  if (failingEra != 0 && failingEra == now) {
    failed.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  static const New real = Real<New>(name);
  return real(size);
}

constexpr char kNew[] = "_Znwm", kNewArray[] = "_Znam";
constexpr char kDelete[] = "_ZdlPv", kDeleteArray[] = "_ZdaPv";
constexpr char kSizedDelete[] = "_ZdlPvm", kSizedDeleteArray[] = "_ZdaPvm";

}  // namespace

void FailAllocationsOnThisThread() { failingEra = era.load(); }
void FailNextAllocationsOnThisThread(int count, int after) {
  countingEra = era.load();
  successesFirst = after;
  failuresLeft = count;
}
bool NextAllocationsFailedOnThisThread() { return successesFirst == 0; }
void LetAllocationsSucceed() { era.fetch_add(1); }
unsigned FailedAllocations() { return failed.load(); }

}  // namespace corvane::testing

// The library's other forms (nothrow, aligned) end in these or take memory of their own.
void* operator new(std::size_t size) {
  return corvane::testing::Allocate<corvane::testing::kNew>(size);
}
void* operator new[](std::size_t size) {
  return corvane::testing::Allocate<corvane::testing::kNewArray>(size);
}
void operator delete(void* memory) noexcept {
  using namespace corvane::testing;
  static const Delete real = Real<Delete>(kDelete);
  real(memory);
}
void operator delete[](void* memory) noexcept {
  using namespace corvane::testing;
  static const Delete real = Real<Delete>(kDeleteArray);
  real(memory);
}
void operator delete(void* memory, std::size_t size) noexcept {
  using namespace corvane::testing;
  static const SizedDelete real = Real<SizedDelete>(kSizedDelete);
  real(memory, size);
}
void operator delete[](void* memory, std::size_t size) noexcept {
  using namespace corvane::testing;
  static const SizedDelete real = Real<SizedDelete>(kSizedDeleteArray);
  real(memory, size);
}
