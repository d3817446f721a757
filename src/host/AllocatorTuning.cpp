#include "host/AllocatorTuning.h"

// Included before the test below: <cstdlib> brings in the C library's own headers, which define
// __GLIBC__. Without it the test depended on a precompiled header having done so, and a build
// without one silently kept glibc's default allocator settings.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvanta::host {

bool returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__)
    // A fixed threshold also turns off glibc's dynamic adjustment of it.
    return mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 4 << 20) == 1;
#else
    return false;
#endif
}

} // namespace corvanta::host
