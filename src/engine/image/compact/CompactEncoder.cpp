/*
 * Turns one decoded frame into streams inside a single temporary file. Encode has SplitScan sort
 * the page into a kind, and that kind picks the writer. A writer puts each stream into a part file
 * named by StreamFile, then calls Join, which copies the parts together and repoints the
 * ImageStream records at the result. StreamFile owns these files: its destructor deletes the
 * parts, and the joined file too unless Join succeeded. A frame that cannot be split or written is
 * answered with NotMine and a note, while a failed decode is Refused.
 */
#include "image/compact/CompactEncoder.h"

#include "image/LosslessEncoder.h"
#include "image/compact/ScanLayers.h"
#include "image/jpeg/JpegCopy.h"
#include "image/jpeg/JpegWriter.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <utility>

namespace pagrim::image {

namespace {

ImageFrame PlaneFrame(Plane&& plane, SourceChroma chroma)
{
    ImageFrame frame;
    frame.width = plane.width;
    frame.height = plane.height;
    frame.channels = plane.channels;
    // Rows are packed without padding: a plane 850 pixels wide with 3 channels has a stride of
    // 2550 bytes.
    frame.stride = static_cast<std::size_t>(plane.width) * plane.channels;
    frame.pixels = std::move(plane.pixels);
    frame.grayScale = plane.channels == 1;
    frame.sourceChroma = chroma;
    return frame;
}

// The parts of a page, each written to a file of its own and then joined into one.
class StreamFile {
public:
    explicit StreamFile(std::string path) : m_path(std::move(path)) {}
    ~StreamFile()
    {
        // Parts go whether or not Join ran, since after it their data is in the joined file.
        // Unlinking a name that was never created merely fails.
        for (const std::string& part : m_parts)
            ::unlink(part.c_str());
        if (!m_kept)
            ::unlink(m_path.c_str());
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    const std::string& Path() const { return m_path; }
    // A name for the next part.
    std::string Part()
    {
        // The name is recorded before anything is written to it, so a half-written part is removed
        // as well. The count makes names unique: ".part0", then ".part1".
        m_parts.push_back(m_path + ".part" + std::to_string(m_parts.size()));
        return m_parts.back();
    }

    // Appends each part's data to the joined file, pointing the streams at it.
    bool Join(const std::vector<ImageStream*>& streams, std::string& error)
    {
        std::FILE* out = std::fopen(m_path.c_str(), "wb");
        if (!out) {
            error = "cannot write a temporary file";
            return false;
        }
        std::uint64_t at = 0;
        std::vector<char> buffer(64 * 1024);
        bool ok = true;
        for (ImageStream* s : streams) {
            std::FILE* in = std::fopen(s->path.c_str(), "rb");
            ok = in != nullptr && ::fseeko(in, static_cast<off_t>(s->offset), SEEK_SET) == 0;
            std::uint64_t left = s->length;
            while (ok && left > 0) {
                // Only the range the stream describes is copied, so other bytes of the part file
                // stay behind. A part shorter than its stated length gives a short read, which
                // ends the loop as a failure.
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
                const std::size_t got = std::fread(buffer.data(), 1, want, in);
                ok = got == want && std::fwrite(buffer.data(), 1, got, out) == got;
                left -= got;
            }
            if (in)
                std::fclose(in);
            if (!ok)
                break;
            // Changed only once the copy is complete, because the path and offset were needed to
            // read the part.
            s->path = m_path;
            s->offset = at;
            at += s->length;
        }
        // fclose stands first so that it runs even after a failed copy. Buffered data may reach
        // the disk only here, so a full disk can first show as its error.
        ok = std::fclose(out) == 0 && ok;
        if (!ok)
            error = "cannot write a temporary file";
        m_kept = ok;
        return ok;
    }

private:
    std::string m_path;
    std::vector<std::string> m_parts;
    bool m_kept = false;
};

bool WriteJpegPart(const ImageFrame& frame, const std::string& path, int quality,
                   ImageStream& stream, std::string& error,
                   std::optional<SourceChroma> chroma = std::nullopt)
{
    std::vector<std::uint8_t> scratch;
    if (!WriteJpegFile(frame, path, quality, scratch, error, chroma))
        return false;
    // Needs the finished file, so it comes after the write.
    if (!DescribeJpegFile(path, stream)) {
        error = "the image could not be encoded";
        return false;
    }
    return true;
}

bool WriteMask(const Bitmap& mask, const std::string& path, ImageStream& stream, std::string& error)
{
    if (!WriteGroup4Stream(mask.rows.data(), mask.width, mask.height, path, stream, error))
        return false;
    // Set bits are the code's black runs, which decode to 0: black in a grey image, painted in
    // a stencil.
    stream.blackIs1 = false;
    return true;
}

class Compact final : public FrameEncoder {
public:
    const char* Name() const override { return "compact"; }
    Answer Encode(FrameSource& source, EncodedFrame& out) const override
    {
        if (!source.Decode())
            return Refuse(out, source.Error());
        const ImageFrame& frame = source.Image().Frame();
        ScanLayers layers;
        std::string reason;
        if (!SplitScan(frame, ScanDpi(frame), layers, reason)) {
            source.SetNote(reason);
            return Answer::NotMine;
        }
        // Lives until Encode returns, so each return below also cleans up the files that are no
        // longer wanted.
        StreamFile file(source.TempPath() + ".stream");
        bool written = false;
        switch (layers.kind) {
        case PageKind::Bilevel:
            written = WriteMask(layers.mask, file.Part(), out.stream, reason) &&
                      file.Join({&out.stream}, reason);
            break;
        case PageKind::Photograph:
            written = WritePhotograph(frame, file, out, reason);
            break;
        case PageKind::Document:
            written = WriteDocument(std::move(layers), file, out, reason);
            break;
        }
        if (!written) {
            source.SetNote(reason);
            // A writer may fail after setting the frame size, a layer or a stream path. Clearing
            // `out` keeps the next encoder from inheriting them, or a path that is about to be
            // deleted.
            out = EncodedFrame{};
            return Answer::NotMine;
        }
        // The joined file now outlives `file`, and nothing here deletes it later.
        out.temporary = true;
        out.resolution = source.Image().GetResolution();
        return Answer::Stream;
    }

private:
    static Answer Refuse(EncodedFrame& out, const std::string& reason)
    {
        out.reason = reason.empty() ? "the image could not be encoded" : reason;
        return Answer::Refused;
    }

    // A photograph at its resolution, its colour halved both ways as cameras store it.
    static bool WritePhotograph(const ImageFrame& frame, StreamFile& file, EncodedFrame& out,
                                std::string& error)
    {
        // Only full-resolution colour is reduced; any other chroma layout of the source is kept.
        const SourceChroma chroma =
            frame.sourceChroma == SourceChroma::Full ? SourceChroma::HalfBoth : frame.sourceChroma;
        return WriteJpegPart(frame, file.Part(), kCompactPhotoQuality, out.stream, error, chroma) &&
               file.Join({&out.stream}, error);
    }

    static bool WriteDocument(ScanLayers&& layers, StreamFile& file, EncodedFrame& out,
                              std::string& error)
    {
        // Taken from the mask, which has the page's full size. The background is smaller: at 300
        // dpi a page 2550 pixels wide has one of 850.
        out.frameWidth = layers.mask.width;
        out.frameHeight = layers.mask.height;
        const ImageFrame background = PlaneFrame(std::move(layers.background), SourceChroma::HalfBoth);
        if (!WriteJpegPart(background, file.Part(), kCompactBackgroundQuality, out.stream, error))
            return false;
        ImageLayer text;
        // Held apart at first, because its role depends on the ink: the stencil's own stream for
        // one colour, the shape over a colour image otherwise.
        ImageStream mask;
        if (!WriteMask(layers.mask, file.Part(), mask, error))
            return false;
        // SplitScan leaves `foreground` empty in this case, so there is no colour image to write.
        // A page without ink comes here too, with an empty mask.
        if (layers.oneColour) {
            text.paint = ImageLayer::Paint::Stencil;
            text.stream = std::move(mask);
            text.colour = layers.inkColour;
        } else {
            const ImageFrame colours = PlaneFrame(std::move(layers.foreground), SourceChroma::HalfBoth);
            // A few flat colours are smaller and exact as an indexed image; anything else is
            // a small JPEG.
            const bool written = layers.foregroundFlat
                ? WriteLosslessStream(colours, file.Part(), text.stream, error)
                : WriteJpegPart(colours, file.Part(), kCompactForegroundQuality, text.stream, error);
            if (!written)
                return false;
            text.shape = std::move(mask);
        }
        out.layers.push_back(std::move(text));
        // The pointers for Join must be taken after the move into `out.layers`, or they would
        // update the emptied `text`. The vector must not grow before Join returns, as that could
        // move the layer.
        ImageLayer& layer = out.layers.back();
        std::vector<ImageStream*> streams{&out.stream, &layer.stream};
        if (layer.HasShape())
            streams.push_back(&layer.shape);
        return file.Join(streams, error);
    }
};

} // namespace

const FrameEncoder& CompactEncoder()
{
    // Built on the first call and shared by all callers, which works because Compact has no fields
    // and Encode keeps its state in locals.
    static const Compact encoder;
    return encoder;
}

} // namespace pagrim::image
