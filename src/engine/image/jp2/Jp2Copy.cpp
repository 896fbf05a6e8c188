#include "image/jp2/Jp2Copy.h"

#include "OutputFile.h"
#include "image/ColourTransform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace pagrim::image {

namespace {

constexpr std::uint8_t kJp2Signature[12] = {0, 0, 0, 0x0c, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
constexpr std::uint8_t kJ2kStart[4] = {0xff, 0x4f, 0xff, 0x51}; // SOC, then SIZ
// The JP2 header box holds a few small boxes and perhaps an ICC profile; a larger one is not
// read (the file is decoded instead).
constexpr std::uint64_t kMaxHeaderBox = 16u << 20;

class Fd {
public:
    explicit Fd(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Exactly `n` bytes at `offset`, or false.
bool ReadAt(int fd, std::uint64_t offset, void* dst, std::size_t n)
{
    auto* p = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::uint32_t Be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t Be32(const std::uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

void Put32(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool IsType(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// One box: its type and where its contents lie.
struct Box {
    std::uint8_t type[4] = {};
    std::uint64_t body = 0; // offset of the contents
    std::uint64_t end = 0;  // offset just past the box
};

// The box at `offset` of a file of `size` bytes, read from its header; false when the header
// is cut short or the box runs past the end.
bool ReadBoxAt(int fd, std::uint64_t offset, std::uint64_t size, Box& box)
{
    std::uint8_t h[16];
    if (size - offset < 8 || !ReadAt(fd, offset, h, 8))
        return false;
    std::uint64_t length = Be32(h);
    std::uint64_t header = 8;
    if (length == 1) {
        if (size - offset < 16 || !ReadAt(fd, offset + 8, h + 8, 8))
            return false;
        length = std::uint64_t(Be32(h + 8)) << 32 | Be32(h + 12);
        header = 16;
    } else if (length == 0) {
        length = size - offset; // the last box runs to the end of the file
    }
    if (length < header || length > size - offset)
        return false;
    std::memcpy(box.type, h + 4, 4);
    box.body = offset + header;
    box.end = offset + length;
    return true;
}

// The same, among boxes held in memory: [p, end).
bool NextBox(const std::uint8_t*& p, const std::uint8_t* end, const std::uint8_t*& type,
             const std::uint8_t*& body, const std::uint8_t*& bodyEnd)
{
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (left < 8)
        return false;
    std::uint64_t length = Be32(p);
    std::size_t header = 8;
    if (length == 1) {
        if (left < 16)
            return false;
        length = std::uint64_t(Be32(p + 8)) << 32 | Be32(p + 12);
        header = 16;
    } else if (length == 0) {
        length = left;
    }
    if (length < header || length > left)
        return false;
    type = p + 4;
    body = p + header;
    bodyEnd = p + length;
    p = bodyEnd;
    return true;
}

// What the codestream's image and tile size marker says.
struct Codestream {
    int width = 0;
    int height = 0;
    int components = 0;
};

// One or three unsigned 8-bit components at full resolution, of a codestream without the
// extensions of later parts of the standard (Part 2's, which PDF readers need not know, and
// high-throughput coding).
bool ReadSiz(int fd, std::uint64_t offset, std::uint64_t length, const DecodeLimits& limits, Codestream& cs)
{
    std::uint8_t siz[4 + 38 + 3 * 3];
    if (length < 4 + 38 + 3 || !ReadAt(fd, offset, siz, 4 + 38 + 3) || std::memcmp(siz, kJ2kStart, 4) != 0)
        return false;
    const std::uint8_t* m = siz + 4; // past SOC and the SIZ marker
    const std::uint32_t lsiz = Be16(m);
    const std::uint32_t rsiz = Be16(m + 2);
    const std::uint32_t xsiz = Be32(m + 4), ysiz = Be32(m + 8);
    const std::uint32_t x0 = Be32(m + 12), y0 = Be32(m + 16);
    const std::uint32_t csiz = Be16(m + 36);
    if ((rsiz & 0xC000) != 0 || (csiz != 1 && csiz != 3) || lsiz != 38 + 3 * csiz ||
        length < 4 + lsiz || xsiz <= x0 || ysiz <= y0)
        return false;
    if (csiz == 3 && !ReadAt(fd, offset + 4 + 38, siz + 4 + 38, 9))
        return false;
    for (std::uint32_t c = 0; c < csiz; ++c) {
        const std::uint8_t* s = m + 38 + 3 * c;
        if (s[0] != 7 || s[1] != 1 || s[2] != 1) // Ssiz: unsigned, 8 bits; XRsiz, YRsiz
            return false;
    }
    const std::uint64_t w = xsiz - x0, h = ysiz - y0;
    if (w > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        h > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) || w * h > limits.maxPixelsPerFrame)
        return false;
    cs.width = static_cast<int>(w);
    cs.height = static_cast<int>(h);
    cs.components = static_cast<int>(csiz);
    return true;
}

// The capture resolution (what a scanner records), else the display one, of a res box: each
// holds vertical then horizontal grid points per metre as numerator, denominator and a signed
// power of ten. As the decoder reads it.
Resolution ReadResolution(const std::uint8_t* p, const std::uint8_t* end)
{
    const std::uint8_t *type, *body, *bodyEnd;
    const std::uint8_t* capture = nullptr;
    const std::uint8_t* display = nullptr;
    while (NextBox(p, end, type, body, bodyEnd)) {
        if (bodyEnd - body < 10)
            continue;
        if (IsType(type, "resc") && !capture)
            capture = body;
        else if (IsType(type, "resd") && !display)
            display = body;
    }
    const std::uint8_t* r = capture ? capture : display;
    if (!r)
        return {};
    auto perMetre = [r](int at, int exponentAt) {
        const unsigned num = Be16(r + at);
        const unsigned den = Be16(r + at + 2);
        const int exponent = static_cast<std::int8_t>(r[exponentAt]);
        return den == 0 ? 0.0 : num / static_cast<double>(den) * std::pow(10.0, exponent);
    };
    return ResolutionPerMetre(perMetre(4, 9), perMetre(0, 8));
}

// A channel definition box that changes nothing: each component is the colour channel of its
// own number.
bool IdentityChannels(const std::uint8_t* p, const std::uint8_t* end, int components)
{
    if (end - p < 2 || static_cast<int>(Be16(p)) != components || end - p != 2 + 6 * components)
        return false;
    for (int i = 0; i < components; ++i) {
        const std::uint8_t* d = p + 2 + 6 * i;
        if (static_cast<int>(Be16(d)) != i || Be16(d + 2) != 0 || static_cast<int>(Be16(d + 4)) != i + 1)
            return false;
    }
    return true;
}

// The JP2 header box's contents: the image header first, one colour specification that PDF
// readers show as the decoder does, nothing that maps, reorders or makes transparent the
// components.
bool ReadHeaderBox(const std::vector<std::uint8_t>& header, const Codestream& cs, ImageStream& stream)
{
    const std::uint8_t* p = header.data();
    const std::uint8_t* end = p + header.size();
    const std::uint8_t *type, *body, *bodyEnd;
    if (!NextBox(p, end, type, body, bodyEnd) || !IsType(type, "ihdr") || bodyEnd - body != 14)
        return false;
    // Height, width, components, bits (7: unsigned 8-bit; 255: see bpcc), compression 7.
    if (Be32(body) != static_cast<std::uint32_t>(cs.height) || Be32(body + 4) != static_cast<std::uint32_t>(cs.width) ||
        static_cast<int>(Be16(body + 8)) != cs.components || (body[10] != 7 && body[10] != 255) || body[11] != 7)
        return false;
    int colourBoxes = 0;
    while (p < end) {
        if (!NextBox(p, end, type, body, bodyEnd))
            return false;
        if (IsType(type, "colr")) {
            if (++colourBoxes > 1 || bodyEnd - body < 3)
                return false;
            if (body[0] == 1) {
                if (bodyEnd - body != 7)
                    return false;
                const std::uint32_t space = Be32(body + 3);
                if (!(space == 16 && cs.components == 3) && !(space == 17 && cs.components == 1))
                    return false; // sYCC, CMYK, other spaces and mismatches are the decoder's
            } else if (body[0] == 2) {
                const std::size_t size = static_cast<std::size_t>(bodyEnd - body - 3);
                if (EmbeddableIccChannels(body + 3, size) != cs.components)
                    return false;
                stream.iccProfile.assign(body + 3, bodyEnd);
            } else {
                return false;
            }
        } else if (IsType(type, "res ")) {
            stream.resolution = ReadResolution(body, bodyEnd);
        } else if (IsType(type, "cdef")) {
            if (!IdentityChannels(body, bodyEnd, cs.components))
                return false;
        } else if (!IsType(type, "bpcc")) {
            return false; // a palette (pclr, cmap) or a box readers may not know
        }
    }
    return colourBoxes == 1;
}

// A top-level box that only carries facts about the picture (metadata, reader requirements,
// intellectual property), or an empty JPX header.
bool HarmlessBox(const Box& b)
{
    for (const char* name : {"rreq", "jp2i", "xml ", "uuid", "uinf", "free", "asoc", "nlst", "lbl "})
        if (IsType(b.type, name))
            return true;
    return (IsType(b.type, "jpch") || IsType(b.type, "jplh")) && b.end == b.body;
}

// Whether the file type box names JP2 as a format the file keeps to.
bool Jp2Compatible(int fd, const Box& ftyp)
{
    const std::uint64_t n = ftyp.end - ftyp.body;
    if (n < 8 || n > 1024 || (n - 8) % 4 != 0)
        return false;
    std::vector<std::uint8_t> body(static_cast<std::size_t>(n));
    if (!ReadAt(fd, ftyp.body, body.data(), body.size()))
        return false;
    if (IsType(body.data(), "jp2 "))
        return true;
    for (std::size_t at = 8; at + 4 <= body.size(); at += 4)
        if (IsType(body.data() + at, "jp2 "))
            return true;
    return false;
}

// Walks a JP2/JPX file's boxes: signature, file type, one header, one codestream, and besides
// only boxes that leave the picture alone, ending exactly at the end of the file.
Jp2Copy ReadJp2File(int fd, std::uint64_t size, const DecodeLimits& limits, ImageStream& stream)
{
    Box box;
    if (!ReadBoxAt(fd, 12, size, box) || !IsType(box.type, "ftyp") || !Jp2Compatible(fd, box))
        return Jp2Copy::Decode;
    Box header, codestream;
    bool haveHeader = false, haveCodestream = false;
    for (std::uint64_t at = box.end; at < size; at = box.end) {
        if (!ReadBoxAt(fd, at, size, box))
            return Jp2Copy::Decode;
        if (IsType(box.type, "jp2h")) {
            if (haveHeader || haveCodestream)
                return Jp2Copy::Decode;
            header = box;
            haveHeader = true;
        } else if (IsType(box.type, "jp2c")) {
            if (haveCodestream || !haveHeader)
                return Jp2Copy::Decode; // several codestreams, or one before its header
            codestream = box;
            haveCodestream = true;
        } else if (!HarmlessBox(box)) {
            return Jp2Copy::Decode; // fragment tables, compositions and other JPX features
        }
    }
    Codestream cs;
    if (!haveCodestream || header.end - header.body > kMaxHeaderBox ||
        !ReadSiz(fd, codestream.body, codestream.end - codestream.body, limits, cs))
        return Jp2Copy::Decode;
    std::vector<std::uint8_t> headerBytes(static_cast<std::size_t>(header.end - header.body));
    if (!ReadAt(fd, header.body, headerBytes.data(), headerBytes.size()) || !ReadHeaderBox(headerBytes, cs, stream))
        return Jp2Copy::Decode;
    stream.width = cs.width;
    stream.height = cs.height;
    stream.components = cs.components;
    return Jp2Copy::Copy;
}

} // namespace

Jp2Copy ReadJp2ForCopy(const std::string& path, const DecodeLimits& limits, ImageStream& stream)
{
    Fd fd(path);
    struct stat st {};
    std::uint8_t start[12] = {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Jp2Copy::Decode; // the decoder reports why
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const bool read = ReadAt(fd.get(), 0, start, std::min<std::uint64_t>(size, sizeof start));
    const bool jp2 = read && size >= sizeof kJp2Signature && std::memcmp(start, kJp2Signature, sizeof kJp2Signature) == 0;
    const bool j2k = read && size >= sizeof kJ2kStart && std::memcmp(start, kJ2kStart, sizeof kJ2kStart) == 0;
    if (!jp2 && !j2k)
        return Jp2Copy::NotJpeg2000;
    if (size > limits.maxFileBytes)
        return Jp2Copy::Decode;
    stream = ImageStream{};
    Jp2Copy answer = Jp2Copy::Wrap;
    if (jp2) {
        answer = ReadJp2File(fd.get(), size, limits, stream);
    } else {
        Codestream cs;
        if (!ReadSiz(fd.get(), 0, size, limits, cs))
            return Jp2Copy::Decode;
        stream.width = cs.width;
        stream.height = cs.height;
        stream.components = cs.components;
    }
    if (answer == Jp2Copy::Decode)
        return answer;
    stream.filter = ImageStream::Filter::Jpx;
    stream.path = path;
    stream.offset = 0;
    stream.length = size;
    stream.bitsPerComponent = 8;
    return answer;
}

bool WrapCodestream(ImageStream& stream, const std::string& target, std::string& error)
{
    std::vector<std::uint8_t> head(kJp2Signature, kJp2Signature + sizeof kJp2Signature);
    const std::uint8_t ftyp[] = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
    head.insert(head.end(), ftyp, ftyp + sizeof ftyp);
    Put32(head, 8 + 22 + 15);
    head.insert(head.end(), {'j', 'p', '2', 'h'});
    Put32(head, 22);
    head.insert(head.end(), {'i', 'h', 'd', 'r'});
    Put32(head, static_cast<std::uint32_t>(stream.height));
    Put32(head, static_cast<std::uint32_t>(stream.width));
    // Components, 8-bit unsigned, wavelet compression, colour space known, no rights box.
    head.insert(head.end(), {0, static_cast<std::uint8_t>(stream.components), 7, 7, 0, 0});
    Put32(head, 15);
    head.insert(head.end(), {'c', 'o', 'l', 'r', 1, 0, 0});
    Put32(head, stream.components == 1 ? 17 : 16); // greyscale or sRGB
    // The codestream box, of extended length where the codestream needs it.
    if (stream.length + 8 <= 0xffffffffu) {
        Put32(head, stream.length + 8);
        head.insert(head.end(), {'j', 'p', '2', 'c'});
    } else {
        Put32(head, 1);
        head.insert(head.end(), {'j', 'p', '2', 'c'});
        Put32(head, (stream.length + 16) >> 32);
        Put32(head, (stream.length + 16) & 0xffffffffu);
    }
    try {
        Fd in(stream.path);
        if (in.get() < 0) {
            error = std::strerror(errno);
            return false;
        }
        OutputFile out(target, OutputFile::Mode::Scratch);
        bool ok = out.Write(head.data(), head.size());
        std::vector<std::uint8_t> piece(256 * 1024);
        for (std::uint64_t at = 0; ok && at < stream.length;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), stream.length - at));
            if (!ReadAt(in.get(), stream.offset + at, piece.data(), n)) {
                error = "the file changed while it was read";
                return false;
            }
            ok = out.Write(piece.data(), n);
            at += n;
        }
        if (!ok)
            throw out.Error();
        out.Commit();
        stream.path = target;
        stream.offset = 0;
        stream.length = out.Size();
        return true;
    } catch (const EngineError& e) {
        error = e.reason();
        return false;
    }
}

} // namespace pagrim::image
