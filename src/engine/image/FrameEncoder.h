#pragma once

// How a frame becomes the image stream of its page. Every way (a JPEG copied as it is, a PNG's
// image data, a TIFF's Group 4 strip, a JPEG 2000 file, the lossless encoder, the quality 99
// JPEG) is an encoder behind one interface, asked in turn from one table; the first that takes
// the frame describes the stream, and the PDF writer only places what it is given.

#include "image/ImageFile.h"
#include "model/ConvertSettings.h"
#include "model/ImageStream.h"
#include "model/PageImage.h"

#include <functional>
#include <span>
#include <string>

namespace pagrim::image {

// One frame of a file as the encoders see it: its path and number, and its pixels only once an
// encoder asks for them (decoded once, however many ask).
class FrameSource {
public:
    // `image` is the caller's, reused from frame to frame; it is left loaded when an encoder
    // decoded the frame. `tempPath`: a name in the run's private folder that an encoder writing
    // data of its own uses (as it is, or with ".stream" added).
    FrameSource(ImageFile& image, std::string path, int frame, std::string tempPath);

    const std::string& Path() const { return m_path; }
    int Frame() const { return m_frame; }
    const std::string& TempPath() const { return m_tempPath; }

    // Decodes the frame, the first time it is asked. False when it cannot be read; Unreadable()
    // then, with Error() saying why.
    bool Decode();
    bool Decoded() const { return m_decoded; }
    // The decoded frame (after Decode returned true); an encoder may change it (raise it to
    // colour), and the encoders after it see the change.
    ImageFile& Image() { return m_image; }

    // Whether the frame decodes, without keeping it (ImageFile::CheckDecodes): for a copy
    // reader that would otherwise take the file on its header alone.
    bool CheckDecodes();

    // The file (this frame) cannot be read: it does not become a page, whatever else is asked.
    bool Unreadable() const { return m_unreadable; }
    const std::string& Error() const { return m_error; }

    // Why an encoder that declined the frame did so where the user should hear of it (a scan
    // that could not be made compact and went to the next encoder); empty otherwise.
    const std::string& Note() const { return m_note; }
    void SetNote(std::string note) { m_note = std::move(note); }

    // Frames in the file: from the decoder, or from a copy reader that read the file's
    // directories; 0 until one of them knows.
    int FrameCount() const { return m_frameCount; }
    void SetFrameCount(int frames) { m_frameCount = frames; }

    // Called once the frame is decoded, before any encoder changes it (text recognition reads
    // a grey page there at a third of the cost of the colour frame).
    std::function<void(ImageFile&)> onDecoded;

private:
    void SetUnreadable(const std::string& reason);

    ImageFile& m_image;
    std::string m_path;
    int m_frame;
    std::string m_tempPath;
    bool m_decoded = false;
    bool m_tried = false;
    bool m_unreadable = false;
    std::string m_error;
    std::string m_note;
    int m_frameCount = 0;
};

// What an encoder made of a frame.
struct EncodedFrame {
    ImageStream stream;      // the data and the facts of its image dictionary
    // More images drawn over `stream` (see PageImage): all of them in stream.path, at offsets
    // of their own. Empty for every encoder but the compact one.
    std::vector<ImageLayer> layers;
    int frameWidth = 0;      // see PageImage; 0: stream's size
    int frameHeight = 0;
    bool temporary = false;  // stream.path is the encoder's own file, removed once written;
                             // otherwise it is the source file, never to be removed
    Resolution resolution{}; // what the file states, upright as the page shows the image
    std::string reason;      // why it was refused
};

class FrameEncoder {
public:
    enum class Answer {
        Stream,  // `out` describes the frame's image stream
        NotMine, // another encoder is to be asked
        Refused, // the frame cannot become a page: `out.reason` says why (and the source says
                 // whether the file could not even be read)
    };

    virtual ~FrameEncoder() = default;
    virtual const char* Name() const = 0;
    virtual Answer Encode(FrameSource& source, EncodedFrame& out) const = 0;
};

// The encoders in the order they are asked. Lossless mode: a JPEG copied as it is, the JPEG a
// JPEG XL file was recompressed from, a PNG's image data, a black and white TIFF page as one
// Group 4 stream (its one strip as it is, or its strips joined without making 8-bit pixels), a
// JPEG 2000 file, then the lossless encoder (Group 4, indexed or Flate, as the pixels allow).
// Compact mode: the compact encoder (see compact/CompactEncoder.h), then as the default mode
// for a frame it declines. Otherwise: the quality 99 JPEG, then the lossless encoder for a frame
// no JPEG can hold.
std::span<const FrameEncoder* const> FrameEncoders(ImageEncoding mode);
inline std::span<const FrameEncoder* const> FrameEncoders(bool lossless)
{
    return FrameEncoders(lossless ? ImageEncoding::Lossless : ImageEncoding::Jpeg99);
}

// Asks the encoders in turn; the first answer other than NotMine stands (Refused when every
// encoder declines).
FrameEncoder::Answer EncodeFrame(FrameSource& source, ImageEncoding mode, EncodedFrame& out);
inline FrameEncoder::Answer EncodeFrame(FrameSource& source, bool lossless, EncodedFrame& out)
{
    return EncodeFrame(source, lossless ? ImageEncoding::Lossless : ImageEncoding::Jpeg99, out);
}

} // namespace pagrim::image
