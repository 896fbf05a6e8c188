#pragma once

// Internal to the imaging layer: the one interface every format decoder implements. A decoder
// is stateless; ImageFile picks it by sniffing the file's first bytes and calls Decode once per
// Load. Errors of the C libraries never leave the decoder's own .cpp: Decode returns false and
// says why through FrameBuilder::Fail.

#include "image/FrameBuilder.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace pagrim::image {

struct DecodeInput {
    const std::uint8_t* data = nullptr;   // the whole file, owned by the caller
    std::size_t size = 0;
    int frame = 0;                        // frame to decode, counted from 0
    int scaleDenominator = 1;             // JPEG only: decode at 1/2, 1/4 or 1/8 of the size
    // HEIF only: a thumbnail item the file holds for the frame, whose longer side is at least
    // this many pixels, stands for it (a list's picture). 0: the frame itself.
    int thumbnailSide = 0;
};

class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;

    virtual const char* Name() const = 0;

    // Whether the file's first bytes (all of them when the file is short) look like this format.
    virtual bool Sniff(const std::uint8_t* data, std::size_t size) const = 0;

    // Counts the file's frames (FrameBuilder::SetFrameCount), then decodes frame `in.frame` into
    // `out`. False, with the reason in `out`, when the file or that frame cannot be read.
    virtual bool Decode(const DecodeInput& in, FrameBuilder& out) const = 0;
};

const ImageDecoder& JpegDecoder();
const ImageDecoder& PngDecoder();
const ImageDecoder& GifDecoder();
const ImageDecoder& TiffDecoder();
const ImageDecoder& BmpDecoder();
const ImageDecoder& Jp2Decoder();
const ImageDecoder& PcxDecoder();
const ImageDecoder& PnmDecoder();
const ImageDecoder& WebpDecoder();
const ImageDecoder& AvifDecoder();
const ImageDecoder& HeifDecoder();
const ImageDecoder& JpegXlDecoder();
const ImageDecoder& TgaDecoder();

// Every decoder in the order they are tried. TGA has no signature and comes last.
std::span<const ImageDecoder* const> Decoders();

// The decoder whose Sniff accepts the data, or nullptr.
const ImageDecoder* FindDecoder(const std::uint8_t* data, std::size_t size);

} // namespace pagrim::image
