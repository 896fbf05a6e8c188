#pragma once

#include "model/Resolution.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pagrim {

// The reason given for a file whose content is no image format the program reads.
inline constexpr const char* kNotAnImage = "not an image format Pagrim reads";

// What a file's first bytes say, as Load would find the format: an image of a format one of the
// decoders reads (it may still turn out damaged when decoded), something else (a folder, a
// device, a file of another kind, no file), or a file that could not be read (no permission, an
// I/O error), whose kind is unknown. Never blocks on a pipe or a device.
enum class ImageSniff { Image, NotImage, Unreadable };
ImageSniff SniffImageFile(const std::string& path);

inline bool LooksLikeImage(const std::string& path) { return SniffImageFile(path) == ImageSniff::Image; }

// Bounds on what one decode may cost. Checked before anything is allocated; a file beyond them
// fails to load. The defaults fit a 24 GiB machine running one conversion at a time.
//  - maxPixelsPerFrame: width × height of the frame, and of any image block or strip a decoder
//    has to hold to build it (a GIF block, a TIFF page).
//  - maxDecodedBytes: the frame's samples at their final size (3 bytes a pixel unless the frame
//    stays grey) plus every working buffer a decoder needs: a second frame-sized buffer to turn
//    an EXIF-rotated image, a GIF canvas, a TIFF page's raw samples, libjpeg's coefficient store
//    of a progressive file, OpenJPEG's component planes. libtiff's single allocations are capped
//    at the same figure.
//  - maxFrames: a file that holds more frames (TIFF pages, GIF image blocks) than this is refused.
//  - maxComposedPixels: a GIF frame is drawn over the canvas its predecessors left, so showing
//    it can mean decoding the image blocks before it; their pixels together may not exceed this.
//  - maxFileBytes: the file is read into memory whole; a larger one is refused unread.
// Independently of these, a header promising more pixels than its data can encode is refused
// before allocation where the format bounds its compression (uncompressed BMP/PNM/TGA rows,
// PNG's deflate, Huffman-coded JPEG).
struct DecodeLimits {
    std::uint64_t maxPixelsPerFrame = 1ull << 28;     // 268 megapixels (16384 x 16384)
    std::uint64_t maxDecodedBytes = 1ull << 30;       // 1 GiB of decoded samples per frame
    std::uint32_t maxFrames = 10000;                  // frames counted per file
    std::uint64_t maxFileBytes = 4ull << 30;          // input file size
    std::uint64_t maxComposedPixels = 1ull << 30;     // GIF block pixels decoded for one frame
};

// How finely a source held its colour: a JPEG decoded to pixels may have kept its chroma at
// half the resolution of its brightness. A frame raised from grey pixels has no colour at all.
// Everything else holds full-resolution colour.
enum class SourceChroma {
    Full,
    None,        // every pixel grey: any sampling keeps it
    HalfWidth,   // 4:2:2: half across, full down
    HalfBoth,    // 4:2:0: half across and down
};

// One decoded frame as the rest of the engine sees it: 8-bit grey (1 sample per pixel) or 8-bit
// RGB (3 samples), rows top to bottom, no padding beyond `stride`.
struct ImageFrame {
    int width = 0;
    int height = 0;
    int channels = 0;             // 1 or 3
    std::size_t stride = 0;       // bytes per row
    std::vector<std::uint8_t> pixels;
    // True when the source is an 8-bit or 16-bit grey image or a palette image whose entry i is
    // the grey (i, i, i). Such an image stays one-component; every other image, 1/2/4-bit grey,
    // black-and-white and colour palettes included, becomes 24-bit colour. A frame whose pixels
    // are all grey but that is not grayScale (a black-and-white scan, say) is held with one
    // channel until IncreaseBpp24 raises it, so a large bilevel page costs a third as much.
    bool grayScale = false;
    // The colour resolution of the source, upright as the frame is. Saving may halve colour
    // only where the source had already done so: halving it anywhere else blurs colour across
    // sharp edges (line art, palettes, screenshots).
    SourceChroma sourceChroma = SourceChroma::Full;
    // What the file states for this frame, turned upright with the pixels; none when it
    // states nothing usable.
    Resolution resolution{};

    // Only in a decode that keeps the source (ImageFile::SetKeepSource), else as above:
    // 16: two bytes a sample, most significant first (as PDF stores them); 8 otherwise.
    int bitsPerSample = 8;
    // The transparency the source holds, one sample (bitsPerSample) a pixel, rows as the
    // pixels', the colour not composed with it; empty when the source has none.
    std::vector<std::uint8_t> alpha;
    // The ICC profile the samples are in, unapplied; empty when the source has none.
    std::vector<std::uint8_t> iccProfile;
};

// A frame as the default decode gives it: 8 bits a sample, transparency composed over white.
// A frame of that kind comes back as a copy; the profile, if any, is not applied.
ImageFrame FlattenedFrame(const ImageFrame& frame);

// The imaging operations a conversion relies on. Format is detected from the file's first
// bytes, never from its name. Loading never throws and never crashes on a malformed file.
// An ImageFile that loads frame after frame keeps its large buffers (the file's bytes, the
// pixels, the encoded JPEG) from one to the next.
class ImageFile {
public:
    ImageFile();
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ImageFile(ImageFile&&) noexcept;
    ImageFile& operator=(ImageFile&&) noexcept;

    void SetLimits(const DecodeLimits& limits);

    // Whether later Loads keep what the source holds rather than what the page shows: 16-bit
    // samples, transparency and the colour profile stay as they are in the frame (see
    // ImageFrame). For the lossless mode; other users of the frame take FlattenedFrame.
    void SetKeepSource(bool keep);

    // Selects the frame the next Load reads (0 = first).
    void SetFrame(int frame);

    // Reads the selected frame of `path`. False when the file cannot be read; LastError() says
    // why in a few words.
    bool Load(const std::string& path);

    // Whether the selected frame of `path` decodes, as Load would find, without keeping it: a
    // JPEG is decoded at 1/8 of its size, which reads every scan but does little else (a file
    // copied as it stands is checked so). False with LastError() saying why, as Load. Leaves
    // nothing loaded.
    bool CheckDecodes(const std::string& path);

    // As Load, from a file already in memory (`data` is only read during the call).
    bool LoadFromMemory(const std::uint8_t* data, std::size_t size);

    // After a successful Load: the number of frames (pages, image blocks) the file holds, >= 1.
    int GetNumFrames() const;

    int Width() const;
    int Height() const;

    // The frame's stated resolution (see ImageFrame::resolution).
    Resolution GetResolution() const;

    // True for the grey images that stay one-component (see ImageFrame::grayScale).
    bool IsGrayScale() const;

    // Makes the frame 24-bit colour (a no-op on one that already is).
    void IncreaseBpp24();

    // Writes the frame as a baseline JPEG of the given quality (1..100): one component when the
    // frame is grey, three otherwise; colour at full resolution unless the source held it at
    // half (ImageFrame::sourceChroma) and the frame is large. False when nothing or an incomplete file was written;
    // then no file is left at `path`.
    bool SaveJpeg(const std::string& path, int quality) const;

    // Forgets the loaded frame; the buffers stay for the next Load.
    void Unload();

    // Decoded pixels, for drawing (the preview pane). Valid until the next Load.
    const ImageFrame& Frame() const;

    const std::string& LastError() const;

private:
    // Decodes the selected frame of `data` into pixels.
    // `jpegScale`: 1, or 2, 4, 8 to decode a JPEG reduced that many times.
    bool Decode(const std::uint8_t* data, std::size_t size, int jpegScale = 1);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pagrim
