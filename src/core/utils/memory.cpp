#include "core/utils/memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif
#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#include <sys/prctl.h>
#endif

namespace pictora {

void tune_allocator_for_pictures() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    // Room for a large render's pictures and buffers; only what is touched becomes resident.
    constexpr std::size_t kHugeHeap = std::size_t{256} << 20;
    mallopt(M_ARENA_MAX, 1);                // one heap for every thread
    mallopt(M_MMAP_THRESHOLD, 512 << 20);   // large blocks from the heap, not mapped one by one
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);  // and the heap kept once grown
    // Grow the heap once and mark it for huge pages; freed, the block stays as the heap's top,
    // from which later blocks are carved.
    void* block = std::malloc(kHugeHeap);
    if (!block) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    ::madvise(reinterpret_cast<void*>(aligned), kHugeHeap - (aligned - start), MADV_HUGEPAGE);
    std::free(block);
  });
#endif
}

void hand_back_free_heap() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void wipe_memory(void* data, std::size_t size) noexcept {
  if (!data || !size) return;
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

void wipe_text(std::string& text) noexcept {
  // Within the capacity: no reallocation, and a short text held inside the object is wiped too.
  text.resize(text.capacity());
  wipe_memory(text.data(), text.size());
  text.clear();
}

void keep_out_of_dumps() noexcept {
#ifndef _WIN32
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace pictora
