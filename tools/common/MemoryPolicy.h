// Process-wide allocator settings a host program picks for itself.
#pragma once

// The join opens FFmpeg contexts of several MiB per part on worker threads;
// with glibc's moving thresholds their arenas hand that memory back to the
// kernel after nearly every part and fault it in again for the next one
// (most of the CPU of a playlist of short parts). This keeps up to 16 MiB
// of freed memory for reuse instead and maps blocks of 4 MiB or more on
// their own. A library must not choose this for its host; programs may.
void KeepFreedMemoryForReuse();
