#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace corvane {

// An allocator for large tables read at random places: an array of 2 MiB or more is placed on
// 2 MiB boundaries and offered to the kernel for transparent huge pages, so that a lookup does
// not also miss the address translation caches. Smaller arrays come from the usual heap.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t(1) << 21;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (!isLarge(n)) return std::allocator<T>().allocate(n);
    const std::size_t bytes = n * sizeof(T);
    void* memory = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) & ~(kHugePage - 1));
    if (!memory) throw std::bad_alloc();
    // Only advice: where the kernel has no huge pages to give, the table works as it is.
    madvise(memory, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(memory);
  }

  void deallocate(T* memory, std::size_t n) {
    if (!isLarge(n)) return std::allocator<T>().deallocate(memory, n);
    std::free(memory);
  }

  // Decides where an array of `n` lives; allocation and release must agree on it.
  static bool isLarge(std::size_t n) { return n * sizeof(T) >= kHugePage; }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

}  // namespace corvane
