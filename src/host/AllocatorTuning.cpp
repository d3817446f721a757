#include "host/AllocatorTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvanta::host {

void returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__)
    // A fixed threshold also turns off glibc's dynamic adjustment of it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

} // namespace corvanta::host
