// How this process asks the C library for memory.
#pragma once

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

}  // namespace pictora
