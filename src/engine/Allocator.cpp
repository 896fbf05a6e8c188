#include "Allocator.h"

#include <malloc.h>

namespace pagrim {

void KeepLargeBlocksForReuse()
{
    // Blocks up to 512 MiB come from the heap, not from mmap, and freed memory up to 1 GiB
    // stays with the process.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

} // namespace pagrim
