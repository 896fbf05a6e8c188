#pragma once

#include "image/ImageFile.h"

#include <string>

namespace pagrim {

// The first frame of an image file at the size a small preview needs.
struct PreviewImage {
    ImageFrame frame;   // upright, its longer side at most the size asked for
    int fullWidth = 0;  // the upright frame's size before it was reduced, pixels
    int fullHeight = 0;
    int frameCount = 0; // the frames (pages, image blocks) the file holds, once it has been read
};

// Decodes the first frame of `path` for a picture of at most `maxSide` pixels on its longer side
// (never enlarged). A JPEG is decoded at 1/2, 1/4 or 1/8 of its size by libjpeg where that still
// leaves at least `maxSide` pixels; any other file is decoded whole within `limits` and then
// reduced by averaging. The limits count the full size in both cases. False, with a reason in a
// few words, when the file cannot be read. Safe to call on any thread; nothing is shared.
bool LoadPreviewImage(const std::string& path, int maxSide, const DecodeLimits& limits,
                      PreviewImage& out, std::string& error);

// A list's thumbnail of the first frame of `path`, and the file's frame count. As
// LoadPreviewImage with `limits`, except that a HEIF/AVIF thumbnail item at least `maxSide`
// pixels long stands for the frame when the file has one, and a frame decoded whole must
// also fit `wholeLimits`, which are meant to be much tighter: a larger frame is not decoded at
// all, and that is no failure. The decoder still reads as far as it counts the frames, so the
// answer is true with `frameCount` set and an empty `frame`. False, with a reason, when the
// file cannot be read. Safe to call on any thread.
bool LoadThumbnail(const std::string& path, int maxSide, const DecodeLimits& limits,
                   const DecodeLimits& wholeLimits, PreviewImage& out, std::string& error);

// Reduces a frame so that its longer side is at most `maxSide` pixels, each new pixel the mean of
// the pixels it covers. A frame that already fits is returned as it is.
ImageFrame ReduceFrame(const ImageFrame& frame, int maxSide);

} // namespace pagrim
