#include "image/FrameEncoder.h"

#include "image/compact/CompactEncoder.h"
#include "image/jp2/Jp2Copy.h"
#include "image/jpeg/JpegCopy.h"
#include "image/jpeg/JpegHuffman.h"
#include "image/jxl/JxlJpegCopy.h"
#include "image/LosslessEncoder.h"
#include "image/png/PngCopy.h"
#include "image/tiff/TiffG4Copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace pagrim::image {

namespace {

constexpr int kJpegQuality = 99;
// The longest side a baseline JPEG can have.
constexpr int kJpegMaxSide = 65500;

// A copied stream's stated resolution, turned with the image as the page shows it.
Resolution UprightResolution(const ImageStream& stream)
{
    Resolution r = stream.resolution;
    if (stream.orientation >= 5)
        std::swap(r.x, r.y);
    return r;
}

FrameEncoder::Answer Refuse(EncodedFrame& out, const std::string& reason)
{
    out.reason = reason.empty() ? "the image could not be encoded" : reason;
    return FrameEncoder::Answer::Refused;
}

// A JPEG goes in byte for byte (its EXIF orientation turned by the page), once every scan of
// it is known to decode: its header alone says nothing of a partial download. An
// arithmetic-coded one, which PDF readers do not decode, goes in with its coefficients
// Huffman-coded instead: the same pixels, read through every scan as it is recoded.
class CopyJpeg final : public FrameEncoder {
public:
    const char* Name() const override { return "JPEG copy"; }
    Answer Encode(FrameSource& source, EncodedFrame& out) const override
    {
        if (source.Frame() != 0)
            return Answer::NotMine;
        switch (ReadJpegForCopy(source.Path(), DecodeLimits{}, out.stream)) {
        case JpegCopy::Copy:
            if (!source.CheckDecodes())
                return Refuse(out, source.Error());
            out.temporary = false; // the source file itself
            break;
        case JpegCopy::Recode: {
            const std::string recoded = source.TempPath() + ".stream";
            std::string reason;
            if (!RecodeJpegAsHuffman(source.Path(), recoded, DecodeLimits{}, reason)) {
                // What the decoder says of the file stands (it may read what the recoder
                // cannot), and with it whether the file is unreadable.
                return Answer::NotMine;
            }
            out.temporary = true;
            if (!DescribeJpegFile(recoded, out.stream)) {
                ::unlink(recoded.c_str());
                return Refuse(out, "the image could not be encoded");
            }
            break;
        }
        case JpegCopy::NotJpeg:
        case JpegCopy::Decode:
            return Answer::NotMine;
        }
        source.SetFrameCount(1);
        out.resolution = UprightResolution(out.stream);
        return Answer::Stream;
    }
};

// A PNG's compressed image data, checked and copied beside the temporary name, where PDF can
// show it as it stands.
class CopyPngData final : public FrameEncoder {
public:
    const char* Name() const override { return "PNG data copy"; }
    Answer Encode(FrameSource& source, EncodedFrame& out) const override
    {
        if (source.Frame() != 0 ||
            ReadPngForCopy(source.Path(), DecodeLimits{}, source.TempPath() + ".stream",
                           out.stream) != PngCopy::Copy)
            return Answer::NotMine;
        source.SetFrameCount(1);
        out.temporary = true;
        out.resolution = out.stream.resolution;
        return Answer::Stream;
    }
};

// A black and white TIFF page: its one Group 4 strip, which is the stream as it stands in the
// source file, or its strips read as packed bits and joined into one Group 4 stream beside the
// temporary name.
class CopyGroup4 final : public FrameEncoder {
public:
    const char* Name() const override { return "Group 4 copy"; }
    Answer Encode(FrameSource& source, EncodedFrame& out) const override
    {
        int frames = 1;
        const TiffG4Copy answer = ReadTiffG4ForCopy(source.Path(), source.Frame(), DecodeLimits{},
                                                    source.TempPath() + ".stream", out.stream, frames);
        if (answer == TiffG4Copy::Decode)
            return Answer::NotMine;
        source.SetFrameCount(frames);
        out.temporary = answer == TiffG4Copy::Encoded;
        out.resolution = UprightResolution(out.stream);
        return Answer::Stream;
    }
};

// A JPEG 2000 file goes in as it is, under /JPXDecode, where every reader shows it as the
// decoder does, once its codestream is known to decode; a raw codestream goes in behind a JP2
// header of its own.
class CopyJpx final : public FrameEncoder {
public:
    const char* Name() const override { return "JPEG 2000 copy"; }
    Answer Encode(FrameSource& source, EncodedFrame& out) const override
    {
        if (source.Frame() != 0)
            return Answer::NotMine;
        const Jp2Copy answer = ReadJp2ForCopy(source.Path(), DecodeLimits{}, out.stream);
        if (answer != Jp2Copy::Copy && answer != Jp2Copy::Wrap)
            return Answer::NotMine;
        if (!source.CheckDecodes())
            return Refuse(out, source.Error());
        out.temporary = false; // the source file itself
        if (answer == Jp2Copy::Wrap) {
            std::string error;
            if (!WrapCodestream(out.stream, source.TempPath() + ".stream", error))
                return Refuse(out, error);
            out.temporary = true;
        }
        source.SetFrameCount(1);
        out.resolution = out.stream.resolution;
        return Answer::Stream;
    }
};

// The decoded pixels, every one kept: CCITT Group 4, indexed or Flate, as they allow.
class Lossless final : public FrameEncoder {
public:
    const char* Name() const override { return "lossless"; }
    Answer Encode(FrameSource& source, EncodedFrame& out) const override
    {
        if (!source.Decode())
            return Refuse(out, source.Error());
        std::string error;
        if (!WriteLosslessStream(source.Image().Frame(), source.TempPath() + ".stream", out.stream,
                                 error))
            return Refuse(out, error);
        out.temporary = true;
        out.resolution = source.Image().GetResolution();
        return Answer::Stream;
    }
};

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The decoded frame as a quality 99 JPEG (a grey or YCbCr JPEG re-quantised from its
// coefficients), raised to colour unless it is a grey image. A frame no JPEG can hold is left
// to the lossless encoder.
class Jpeg99 final : public FrameEncoder {
public:
    const char* Name() const override { return "JPEG quality 99"; }
    Answer Encode(FrameSource& source, EncodedFrame& out) const override
    {
        if (!source.Decode())
            return Refuse(out, source.Error());
        ImageFile& image = source.Image();
        if (!image.IsGrayScale())
            image.IncreaseBpp24();
        if (image.Width() > kJpegMaxSide || image.Height() > kJpegMaxSide)
            return Answer::NotMine;
        const std::string& path = source.TempPath();
        if (!image.SaveJpeg(path, kJpegQuality) || !FileExists(path))
            return Refuse(out, image.LastError());
        if (!DescribeJpegFile(path, out.stream))
            return Refuse(out, "the image could not be encoded");
        out.stream.orientation = 1; // written upright
        out.temporary = true;
        out.resolution = image.GetResolution();
        return Answer::Stream;
    }
};

} // namespace

FrameSource::FrameSource(ImageFile& image, std::string path, int frame, std::string tempPath)
    : m_image(image), m_path(std::move(path)), m_frame(frame), m_tempPath(std::move(tempPath))
{
}

bool FrameSource::Decode()
{
    if (m_tried)
        return m_decoded;
    m_tried = true;
    m_image.SetFrame(m_frame);
    if (!m_image.Load(m_path)) {
        SetUnreadable(m_image.LastError());
        return false;
    }
    m_decoded = true;
    if (m_frameCount == 0)
        m_frameCount = std::max(1, m_image.GetNumFrames());
    if (onDecoded)
        onDecoded(m_image);
    return true;
}

bool FrameSource::CheckDecodes()
{
    m_image.SetFrame(m_frame);
    if (m_image.CheckDecodes(m_path))
        return true;
    SetUnreadable(m_image.LastError());
    return false;
}

void FrameSource::SetUnreadable(const std::string& reason)
{
    m_unreadable = true;
    m_error = reason.empty() ? "the file cannot be read" : reason;
}

std::span<const FrameEncoder* const> FrameEncoders(ImageEncoding mode)
{
    static const CopyJpeg copyJpeg;
    static const CopyPngData copyPng;
    static const CopyGroup4 copyGroup4;
    static const CopyJpx copyJpx;
    static const Lossless everyPixel;
    static const Jpeg99 jpeg99;
    static const FrameEncoder* const keep[] = {&copyJpeg, &CopyRecompressedJpeg(), &copyPng,
                                               &copyGroup4, &copyJpx, &everyPixel};
    static const FrameEncoder* const reencode[] = {&jpeg99, &everyPixel};
    static const FrameEncoder* const compact[] = {&CompactEncoder(), &jpeg99, &everyPixel};
    switch (mode) {
    case ImageEncoding::Lossless:
        return keep;
    case ImageEncoding::Compact:
        return compact;
    case ImageEncoding::Jpeg99:
        break;
    }
    return reencode;
}

FrameEncoder::Answer EncodeFrame(FrameSource& source, ImageEncoding mode, EncodedFrame& out)
{
    for (const FrameEncoder* encoder : FrameEncoders(mode)) {
        out = EncodedFrame{};
        const FrameEncoder::Answer answer = encoder->Encode(source, out);
        if (answer != FrameEncoder::Answer::NotMine)
            return answer;
    }
    return Refuse(out, "no encoder takes the image");
}

} // namespace pagrim::image
