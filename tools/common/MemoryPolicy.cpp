/*
 * Fixes two glibc malloc thresholds, which also stops glibc from adjusting them itself.
 */
#include "tools/common/MemoryPolicy.h"

#include <malloc.h>

void KeepFreedMemoryForReuse() {
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}
