#pragma once

namespace pagrim {

// Keeps the large blocks of one frame (decoded pixels, JPEG coefficients, encoder buffers) in
// the heap for the next frame instead of returning them to the system and faulting fresh zeroed
// pages in again for every image. Peak memory stays that of the largest frame. Call once at
// program start.
void KeepLargeBlocksForReuse();

} // namespace pagrim
