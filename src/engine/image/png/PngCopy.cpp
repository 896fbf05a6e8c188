#include "image/png/PngCopy.h"

#include "EngineError.h"
#include "OutputFile.h"
#include "image/ColourTransform.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace pagrim::image {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The largest chunk read: PNG allows 2^31 - 1 bytes; IDAT data is read in pieces of this size.
constexpr std::uint32_t kMaxChunk = 0x7FFFFFFFu;
constexpr std::size_t kPiece = 256 * 1024;
// An embedded colour profile: a few KB usually, a few MB for the largest lookup tables.
constexpr std::uint32_t kMaxProfileChunk = 16u << 20;
constexpr std::size_t kMaxProfile = 64u << 20;

std::uint32_t Be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    int compression = 0;
    int filter = 0;
};

// Samples a pixel of the rows as stored: grey 1, RGB 3, palette 1; 0 for a layout the PDF
// cannot take as it stands.
int CopyableSamples(const Header& h)
{
    if (h.compression != 0 || h.filter != 0 || h.interlace != 0)
        return 0;
    switch (h.colourType) {
    case 0: return h.bitDepth == 2 || h.bitDepth == 4 || h.bitDepth == 8 ? 1 : 0; // 1-bit: Group 4
    case 2: return h.bitDepth == 8 ? 3 : 0;
    case 3: return h.bitDepth == 1 || h.bitDepth == 2 || h.bitDepth == 4 || h.bitDepth == 8 ? 1 : 0;
    default: return 0; // alpha, or 16 bits
    }
}

bool BlackAndWhiteOnly(const std::vector<std::uint8_t>& palette)
{
    for (std::uint8_t v : palette)
        if (v != 0 && v != 255)
            return false;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
        if (palette[i] != palette[i + 1] || palette[i] != palette[i + 2])
            return false;
    return true;
}

// Inflates the IDAT data as it arrives and checks it: one zlib stream that ends with the data,
// exactly `rows` rows of `rowBytes` bytes each after a filter type of 0 to 4.
class RowChecker {
public:
    RowChecker(std::uint64_t rows, std::uint64_t rowBytes) : m_rowSize(rowBytes + 1), m_total(rows * (rowBytes + 1))
    {
        m_ok = inflateInit(&m_z) == Z_OK;
        m_out.resize(kPiece);
    }
    ~RowChecker() { inflateEnd(&m_z); }
    RowChecker(const RowChecker&) = delete;
    RowChecker& operator=(const RowChecker&) = delete;

    void Feed(const std::uint8_t* data, std::size_t n)
    {
        m_z.next_in = const_cast<Bytef*>(data);
        m_z.avail_in = static_cast<uInt>(n);
        // Until the piece is used up and inflate has nothing more to give from it.
        while (m_ok) {
            if (m_ended) {
                m_ok = m_z.avail_in == 0; // no data after the end of the stream
                break;
            }
            m_z.next_out = m_out.data();
            m_z.avail_out = static_cast<uInt>(m_out.size());
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                m_ok = false;
                break;
            }
            Check(m_out.size() - m_z.avail_out);
            if (rc == Z_STREAM_END)
                m_ended = true;
            else if (m_z.avail_in == 0 && m_z.avail_out > 0)
                break; // wants the next piece
        }
    }

    bool Complete() const { return m_ok && m_ended && m_seen == m_total; }

private:
    void Check(std::size_t produced)
    {
        if (produced > m_total - m_seen) {
            m_ok = false; // more rows than the image has
            return;
        }
        // The filter type bytes that fall into this piece.
        std::uint64_t next = (m_seen + m_rowSize - 1) / m_rowSize * m_rowSize;
        for (; next < m_seen + produced; next += m_rowSize)
            if (m_out[static_cast<std::size_t>(next - m_seen)] > 4) {
                m_ok = false;
                return;
            }
        m_seen += produced;
    }

    z_stream m_z{};
    std::vector<std::uint8_t> m_out;
    const std::uint64_t m_rowSize;
    const std::uint64_t m_total;
    std::uint64_t m_seen = 0;
    bool m_ok = false;
    bool m_ended = false;
};

// Chunk types: their four letters read as a big-endian number.
constexpr std::uint32_t kIhdr = 0x49484452, kPlte = 0x504C5445, kIdat = 0x49444154, kIend = 0x49454E44,
                        kTrns = 0x74524E53, kIccp = 0x69434350, kPhys = 0x70485973;

// What the chunks read so far have told, and where the image data goes.
struct CopyState {
    Header h;
    std::vector<std::uint8_t> palette;
    Resolution resolution{};
    std::vector<std::uint8_t> profile;    // an iCCP profile, inflated
    std::unique_ptr<RowChecker> checker;  // made once the rows' layout is known
    std::unique_ptr<OutputFile> out;      // the stream file, made with the checker
    std::uint64_t fileBytes = kSignature.size();
    bool seenHeader = false;
    bool inData = false;   // the IDAT chunks have begun
    bool dataDone = false; // and a chunk of another type has followed them
};

bool HasSignature(std::FILE* file)
{
    std::array<std::uint8_t, 8> signature{};
    return std::fread(signature.data(), 1, signature.size(), file) == signature.size() && signature == kSignature;
}

// Whether a chunk may come where it does, by its size and its place in the file.
bool ChunkAllowed(std::uint32_t type, std::uint32_t length, const DecodeLimits& limits, CopyState& st)
{
    st.fileBytes += 12ull + length;
    if (length > kMaxChunk || st.fileBytes > limits.maxFileBytes)
        return false;
    if (!st.seenHeader && type != kIhdr)
        return false;
    if (type == kIdat) {
        if (st.dataDone || !st.checker)
            return false; // split image data, or data before the header/palette rules
        st.inData = true;
    } else if (st.inData) {
        st.dataDone = true;
    }
    return true;
}

// The chunk's data and checksum, read piece by piece through `piece`: IDAT goes to the checker
// and the stream file; the small chunks we read are kept whole in `small`. False when the chunk
// is cut short, too long to keep, fails its checksum or cannot be written.
bool ReadChunkData(std::FILE* file, const std::array<std::uint8_t, 8>& head, std::uint32_t length,
                   std::vector<std::uint8_t>& piece, std::vector<std::uint8_t>& small, CopyState& st)
{
    const std::uint32_t type = Be32(head.data() + 4);
    uLong crc = crc32(0L, head.data() + 4, 4);
    const bool keep = type == kIhdr || type == kPlte || type == kPhys || type == kIccp;
    if (keep && length > (type == kIccp ? kMaxProfileChunk : 768))
        return false;
    for (std::uint32_t left = length; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, piece.size());
        if (std::fread(piece.data(), 1, n, file) != n)
            return false;
        crc = crc32(crc, piece.data(), static_cast<uInt>(n));
        if (type == kIdat) {
            st.checker->Feed(piece.data(), n);
            if (!st.out->Write(piece.data(), n))
                return false; // the decoder's path meets the same disk and says why
        } else if (keep) {
            small.insert(small.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        }
        left -= static_cast<std::uint32_t>(n);
    }
    std::array<std::uint8_t, 4> stored{};
    return std::fread(stored.data(), 1, stored.size(), file) == stored.size() && Be32(stored.data()) == crc;
}

// IHDR: the layout, which must be one the PDF can take and within the limits.
bool TakeHeader(const std::vector<std::uint8_t>& small, std::uint32_t length, const DecodeLimits& limits,
                CopyState& st)
{
    if (st.seenHeader || length != 13)
        return false;
    st.seenHeader = true;
    Header& h = st.h;
    h.width = Be32(small.data());
    h.height = Be32(small.data() + 4);
    h.bitDepth = small[8];
    h.colourType = small[9];
    h.compression = small[10];
    h.filter = small[11];
    h.interlace = small[12];
    return !(h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu ||
             CopyableSamples(h) == 0 ||
             std::uint64_t{h.width} * h.height > limits.maxPixelsPerFrame);
}

// IEND with every row checked: the stream file is kept and `stream` describes it.
void DescribeStream(CopyState& st, const std::string& streamPath, ImageStream& stream)
{
    st.out->Commit();
    stream = ImageStream{};
    stream.filter = ImageStream::Filter::Flate;
    stream.path = streamPath;
    stream.offset = 0;
    stream.length = st.out->Size();
    stream.width = static_cast<int>(st.h.width);
    stream.height = static_cast<int>(st.h.height);
    stream.components = CopyableSamples(st.h);
    stream.bitsPerComponent = st.h.bitDepth;
    stream.pngPredictors = true;
    stream.resolution = st.resolution;
    if (st.h.colourType == 3)
        stream.palette = std::move(st.palette);
    // The samples stay in the profile's space; a profile readers cannot use is left out.
    const int channels = st.h.colourType == 3 ? 3 : stream.components;
    if (!st.profile.empty() &&
        EmbeddableIccChannels(st.profile.data(), st.profile.size()) == channels)
        stream.iccProfile = std::move(st.profile);
}

// The profile of an iCCP chunk (a name of 1 to 79 bytes, a zero, method 0 and a zlib stream),
// inflated; empty when the chunk is malformed.
std::vector<std::uint8_t> InflateProfile(const std::vector<std::uint8_t>& chunk)
{
    const auto zero = std::find(chunk.begin(), chunk.begin() + std::min<std::size_t>(chunk.size(), 80), 0);
    if (zero == chunk.begin() || zero == chunk.end() || chunk.end() - zero < 2 || zero[1] != 0)
        return {};
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    std::vector<std::uint8_t> profile(64 * 1024);
    z.next_in = const_cast<Bytef*>(&*(zero + 2));
    z.avail_in = static_cast<uInt>(chunk.end() - (zero + 2));
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.total_out == profile.size()) {
            if (profile.size() >= kMaxProfile)
                break;
            profile.resize(std::min<std::size_t>(profile.size() * 2, kMaxProfile));
        }
        z.next_out = profile.data() + z.total_out;
        z.avail_out = static_cast<uInt>(profile.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
    }
    const bool ended = rc == Z_STREAM_END;
    profile.resize(z.total_out);
    inflateEnd(&z);
    return ended ? profile : std::vector<std::uint8_t>{};
}

// What a chunk's content decides: nothing yet (read on), or the answer.
std::optional<PngCopy> TakeChunk(const std::array<std::uint8_t, 8>& head, std::uint32_t length,
                                 const std::vector<std::uint8_t>& small, const DecodeLimits& limits,
                                 const std::string& streamPath, ImageStream& stream, CopyState& st)
{
    switch (Be32(head.data() + 4)) {
    case kIhdr:
        if (!TakeHeader(small, length, limits, st))
            return PngCopy::Decode;
        return std::nullopt;
    case kPlte:
        if (length == 0 || length % 3 != 0 || length / 3 > (1u << std::min(st.h.bitDepth, 8)))
            return PngCopy::Decode;
        st.palette = small;
        return std::nullopt;
    case kPhys:
        if (length == 9 && small[8] == 1)
            st.resolution = ResolutionPerMetre(Be32(small.data()), Be32(small.data() + 4));
        return std::nullopt;
    case kIdat:
        return std::nullopt;
    case kIccp:
        if (st.inData || !st.profile.empty())
            return PngCopy::Decode; // out of place: the decoder gives its verdict
        st.profile = InflateProfile(small);
        return std::nullopt;
    case kTrns:
        return PngCopy::Decode; // the decoder keeps the transparency
    case kIend:
        if (!st.checker || !st.checker->Complete())
            return PngCopy::Decode;
        DescribeStream(st, streamPath, stream);
        return PngCopy::Copy;
    default:
        if (head[4] & 0x20)
            return std::nullopt; // ancillary: nothing the picture needs
        return PngCopy::Decode; // a critical chunk this reader does not know
    }
}

// The image data may begin after a chunk of `type`: once the layout is known (a palette image
// needs its palette first), sets up the checker and the stream file for it. False when the
// rows would exceed the limits.
bool PrepareForData(std::uint32_t type, const DecodeLimits& limits, const std::string& streamPath, CopyState& st)
{
    const Header& h = st.h;
    if (!st.seenHeader || st.checker || !(type == kPlte || h.colourType != 3))
        return true;
    if (h.colourType == 3 && (st.palette.empty() || BlackAndWhiteOnly(st.palette)))
        return true; // no palette yet, or a black-and-white one (Group 4)
    const int samples = CopyableSamples(h);
    const std::uint64_t rowBytes = (std::uint64_t{h.width} * samples * h.bitDepth + 7) / 8;
    if (rowBytes * h.height > limits.maxDecodedBytes)
        return false;
    st.checker = std::make_unique<RowChecker>(h.height, rowBytes);
    st.out = std::make_unique<OutputFile>(streamPath, OutputFile::Mode::Scratch);
    return true;
}

} // namespace

PngCopy ReadPngForCopy(const std::string& path, const DecodeLimits& limits, const std::string& streamPath,
                       ImageStream& stream)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file || !HasSignature(file.get()))
        return PngCopy::NotPng;

    CopyState st;
    std::vector<std::uint8_t> piece(kPiece);
    try {
        for (;;) {
            std::array<std::uint8_t, 8> head{};
            if (std::fread(head.data(), 1, head.size(), file.get()) != head.size())
                return PngCopy::Decode; // no IEND: truncated
            const std::uint32_t length = Be32(head.data());
            const std::uint32_t type = Be32(head.data() + 4);
            if (!ChunkAllowed(type, length, limits, st))
                return PngCopy::Decode;
            std::vector<std::uint8_t> small;
            if (!ReadChunkData(file.get(), head, length, piece, small, st))
                return PngCopy::Decode;
            if (const std::optional<PngCopy> answer = TakeChunk(head, length, small, limits, streamPath, stream, st))
                return *answer;
            if (!PrepareForData(type, limits, streamPath, st))
                return PngCopy::Decode;
        }
    } catch (const EngineError&) {
        return PngCopy::Decode; // the stream file could not be made
    }
}

} // namespace pagrim::image
