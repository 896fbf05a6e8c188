/*
 * Deflates a frame's rows into one zlib stream, passing the output through a fixed 256 KiB buffer
 * so the compressed image is never held whole in memory. Each row is taken from its stride offset,
 * the last one with Z_FINISH, and the file is committed only once the stream has ended. Failures
 * come back as false with a reason.
 */
#include "image/FlateWriter.h"

#include "OutputFile.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace pagrim::image {

bool WriteFlateFile(const ImageFrame& frame, const std::string& path, std::string& error)
{
    if (frame.pixels.empty() || frame.width <= 0 || frame.height <= 0 ||
        (frame.channels != 1 && frame.channels != 3)) {
        error = "no image to save";
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * frame.channels;
    try {
        OutputFile file(path, OutputFile::Mode::Scratch);
        z_stream z{};
        if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
            error = "cannot start the Flate encoder";
            return false;
        }
        std::vector<unsigned char> out(256 * 1024);
        bool ok = true;
        for (int y = 0; ok && y < frame.height; ++y) {
            const bool last = y + 1 == frame.height;
            z.next_in = const_cast<Bytef*>(frame.pixels.data() + frame.stride * static_cast<std::size_t>(y));
            z.avail_in = static_cast<uInt>(rowBytes);
            int rc = Z_OK;
            // A full buffer may mean deflate has more to give, so it is called again until space
            // is left over. The last row also repeats until Z_STREAM_END, when the zlib trailer is
            // out.
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                const std::size_t produced = out.size() - z.avail_out;
                // Z_BUF_ERROR is let through: deflate returns it when the call before filled the
                // buffer exactly and nothing remains.
                if (rc == Z_STREAM_ERROR || !file.Write(out.data(), produced))
                    ok = false;
            } while (ok && (z.avail_out == 0 || (last && rc != Z_STREAM_END)));
        }
        deflateEnd(&z);
        if (!ok) {
            error = file.Failed() ? file.Error().reason() : "the Flate encoder failed";
            return false;
        }
        file.Commit();
        return true;
    } catch (const EngineError& e) {
        error = e.reason();
        return false;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

} // namespace pagrim::image
