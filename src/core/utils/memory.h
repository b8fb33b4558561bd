// How this process asks the C library for memory.
#pragma once

#include <cstddef>
#include <string>

namespace pictora {

// Tunes the allocator for a process that decodes, draws and encodes large pictures. Call it
// first thing in main(), before any other thread starts; later calls do nothing.
//
// A render allocates and frees tens of megabytes in blocks of every size, on several threads:
// the image library's strips, the codecs' buffers, encoded files. By default each thread gets
// its own heap and large blocks are mapped and unmapped one by one, so every render touches
// fresh pages again, one 4 KiB fault at a time, which on a virtual machine costs more than the
// drawing. One heap, kept once grown, whose first part is backed by huge pages, turns that into
// a few dozen faults. The cost is that memory a render used stays with the process for the next.
void tune_allocator_for_pictures();

// Returns the heap's free pages to the system: the tuning above keeps them for the next render,
// which a window idle between batches should not.
void hand_back_free_heap() noexcept;

// Overwrites memory in a way the compiler cannot leave out: for what held a key.
void wipe_memory(void* data, std::size_t size) noexcept;

// Wipes a text's whole buffer, its unused capacity too, and leaves it empty.
void wipe_text(std::string& text) noexcept;

// Wipes `text` when the scope ends, however it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) noexcept : text_(text) {}
  ~WipeOnExit() { wipe_text(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

// Keeps this process out of core dumps and out of reach of other processes of the same user
// (a debugger, a program reading its memory) for the rest of its life: called once it holds a
// key. prctl(PR_SET_DUMPABLE, 0) on Linux; Windows has no such switch for a process.
void keep_out_of_dumps() noexcept;

}  // namespace pictora
