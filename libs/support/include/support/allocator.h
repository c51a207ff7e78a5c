// The memory allocator set up for a converter's life.
#pragma once

namespace support {

// A conversion allocates tens of megabytes in pieces of every size, and on these machines every
// first touch of a small page is a fault that costs more than the work done in it. So large
// buffers come from the heap instead of being mapped afresh each time, the heap grows in large
// steps and is not trimmed back between conversions, and the heap is backed by huge pages where
// the kernel offers them on request. Call it once, first thing in main, before threads start.
void tune_allocator();

}  // namespace support
