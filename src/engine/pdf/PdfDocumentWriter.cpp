#include "pdf/PdfDocumentWriter.h"

#include "Clock.h"
#include "EngineError.h"
#include "OutputFile.h"
#include "pdf/CheckedOutputDevice.h"
#include "pdf/LibraryError.h"
#include "pdf/PageStamps.h"
#include "pdf/StampFont.h"
#include "pdf/TextEncoding.h"
#include "pdf/TextLayer.h"

#include <podofo/podofo.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace pagrim {

using namespace PoDoFo;

namespace {

// PoDoFo prints its errors to stderr unless told otherwise; we report them ourselves.
void QuietLibrary()
{
    static const bool once = [] {
        PdfError::EnableLogging(false);
        PdfError::EnableDebug(false);
        return true;
    }();
    (void)once;
}

PdfString TextString(const std::string& utf8)
{
    const std::string bytes = ToPdfTextBytes(utf8);
    return PdfString(bytes.data(), static_cast<pdf_long>(bytes.size()));
}

// "D:YYYYMMDDHHmmSS+HH'mm'" with the full offset; PoDoFo's own date drops the minutes.
std::string PdfDate(const LocalTime& t)
{
    char buf[64];
    const int off = t.utcOffsetMinutes;
    const char sign = off < 0 ? '-' : '+';
    const int a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, sign, a / 60, a % 60);
    return buf;
}

// `length` bytes from `offset` of a file, read as PoDoFo asks for them: a copied JPEG or a
// TIFF's Group 4 strip goes from the source file into the PDF without being held in memory.
class FileRangeInputStream : public PdfInputStream {
public:
    // `buffer` is the file's read buffer, kept by the writer for all its pages: a buffer this
    // large taken and given back for every page leaves the heap in pieces that the page
    // dictionaries kept until Close then pin.
    FileRangeInputStream(const std::string& path, std::uint64_t offset, std::uint64_t length,
                         std::vector<char>& buffer)
        : m_file(std::fopen(path.c_str(), "rb")), m_left(length)
    {
        if (!m_file)
            throw EngineError(EngineError::Code::ReadFile, path, std::strerror(errno));
        std::setvbuf(m_file, buffer.data(), _IOFBF, buffer.size());
        if (::fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            std::fclose(m_file);
            throw EngineError(EngineError::Code::ReadFile, path, "cannot seek in the file");
        }
    }
    ~FileRangeInputStream() override { std::fclose(m_file); }
    FileRangeInputStream(const FileRangeInputStream&) = delete;
    FileRangeInputStream& operator=(const FileRangeInputStream&) = delete;

    pdf_long Read(char* buffer, pdf_long length, pdf_long* = nullptr) override
    {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_left, static_cast<std::uint64_t>(length)));
        const std::size_t got = want ? std::fread(buffer, 1, want, m_file) : 0;
        m_left -= got;
        return static_cast<pdf_long>(got);
    }
    // True when the whole range was read: a file that shrank meanwhile leaves bytes missing.
    bool Complete() const { return m_left == 0; }

private:
    std::FILE* m_file;
    std::uint64_t m_left;
};

// The colour profiles already in the file, so pages from the same camera or scanner share one
// profile object. The newest few are remembered, each with its bytes, so a match is exact.
class ProfileObjects {
public:
    // The reference of an /ICCBased profile stream holding `profile` (of `components` channels).
    PdfReference Find(PdfVecObjects& objects, const std::vector<std::uint8_t>& profile,
                      int components)
    {
        for (const Entry& e : m_entries)
            if (e.components == components && e.bytes == profile)
                return e.reference;
        PdfObject* object = objects.CreateObject(PdfDictionary());
        PdfDictionary& dict = object->GetDictionary();
        dict.AddKey(PdfName("N"), static_cast<pdf_int64>(components));
        dict.AddKey(PdfName("Alternate"), PdfName(components == 1   ? "DeviceGray"
                                                  : components == 4 ? "DeviceCMYK"
                                                                    : "DeviceRGB"));
        object->GetStream()->Set(reinterpret_cast<const char*>(profile.data()),
                                 static_cast<pdf_long>(profile.size()));
        if (m_entries.size() == kKept)
            m_entries.erase(m_entries.begin());
        m_entries.push_back(Entry{profile, components, object->Reference()});
        return object->Reference();
    }

private:
    static constexpr std::size_t kKept = 8;
    struct Entry {
        std::vector<std::uint8_t> bytes;
        int components;
        PdfReference reference;
    };
    std::vector<Entry> m_entries;
};

// The image's colour space: the profile when the stream is in one, else the device space; a
// palette indexes into it.
PdfObject ImageColourSpace(const ImageStream& s, PdfVecObjects& objects, ProfileObjects& profiles)
{
    const int base = s.palette.empty() ? s.components : 3;
    PdfObject space;
    if (!s.iccProfile.empty()) {
        PdfArray icc;
        icc.push_back(PdfName("ICCBased"));
        icc.push_back(profiles.Find(objects, s.iccProfile, base));
        space = PdfObject(icc);
    } else {
        space = PdfObject(PdfName(base == 1 ? "DeviceGray" : base == 4 ? "DeviceCMYK" : "DeviceRGB"));
    }
    if (s.palette.empty())
        return space;
    PdfArray indexed;
    indexed.push_back(PdfName("Indexed"));
    indexed.push_back(space);
    indexed.push_back(static_cast<pdf_int64>(s.palette.size() / 3 - 1));
    indexed.push_back(PdfString(reinterpret_cast<const char*>(s.palette.data()),
                                static_cast<pdf_long>(s.palette.size()), true));
    return PdfObject(indexed);
}

// The soft mask of a stream with transparency: a grey image of the same size.
PdfReference WriteSoftMask(PdfDocument& document, const ImageStream& s, std::vector<char>& readBuffer)
{
    PdfImage mask(&document);
    PdfDictionary& dict = mask.GetObject()->GetDictionary();
    mask.SetImageColorSpace(ePdfColorSpace_DeviceGray);
    dict.AddKey(PdfName::KeyFilter, PdfName("FlateDecode"));
    FileRangeInputStream data(s.path, s.maskOffset, s.maskLength, readBuffer);
    mask.SetImageDataRaw(static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
                         static_cast<unsigned>(s.maskBits), &data);
    if (!data.Complete())
        throw EngineError(EngineError::Code::ReadFile, s.path, "the file changed while it was read");
    return mask.GetObject()->Reference();
}

// The filter of a stream's data and its parameters.
void SetFilter(PdfDictionary& dict, const ImageStream& s)
{
    PdfDictionary parms;
    switch (s.filter) {
    case ImageStream::Filter::Dct:
        dict.AddKey(PdfName::KeyFilter, PdfName("DCTDecode"));
        if (s.rgbNoTransform)
            parms.AddKey(PdfName("ColorTransform"), PdfObject(static_cast<pdf_int64>(0)));
        break;
    case ImageStream::Filter::Flate:
        dict.AddKey(PdfName::KeyFilter, PdfName("FlateDecode"));
        if (s.pngPredictors) {
            parms.AddKey(PdfName("Predictor"), PdfObject(static_cast<pdf_int64>(15)));
            parms.AddKey(PdfName("Colors"), PdfObject(static_cast<pdf_int64>(s.components)));
            parms.AddKey(PdfName("BitsPerComponent"), PdfObject(static_cast<pdf_int64>(s.bitsPerComponent)));
            parms.AddKey(PdfName("Columns"), PdfObject(static_cast<pdf_int64>(s.width)));
        }
        break;
    case ImageStream::Filter::CcittG4:
        dict.AddKey(PdfName::KeyFilter, PdfName("CCITTFaxDecode"));
        parms.AddKey(PdfName("K"), PdfObject(static_cast<pdf_int64>(-1)));
        parms.AddKey(PdfName("Columns"), PdfObject(static_cast<pdf_int64>(s.width)));
        parms.AddKey(PdfName("Rows"), PdfObject(static_cast<pdf_int64>(s.height)));
        if (s.blackIs1)
            parms.AddKey(PdfName("BlackIs1"), PdfObject(true));
        break;
    case ImageStream::Filter::Jpx:
        dict.AddKey(PdfName::KeyFilter, PdfName("JPXDecode"));
        break;
    }
    if (!parms.GetKeys().empty())
        dict.AddKey(PdfName("DecodeParms"), parms);
}

// The stream's data, from its file as it stands. Once set, the image is written.
void SetImageData(PdfImage& image, const ImageStream& s, std::vector<char>& readBuffer)
{
    FileRangeInputStream data(s.path, s.offset, s.length, readBuffer);
    image.SetImageDataRaw(static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
                          static_cast<unsigned>(s.bitsPerComponent), &data);
    if (!data.Complete())
        throw EngineError(EngineError::Code::ReadFile, s.path, "the file changed while it was read");
}

// A 1-bit stream as a stencil (/ImageMask): painted, in the fill colour or as the image whose
// /Mask it is, where its samples are 0.
PdfReference WriteStencil(PdfDocument& document, const ImageStream& s, std::vector<char>& readBuffer,
                          std::unique_ptr<PdfImage>& keep)
{
    keep = std::make_unique<PdfImage>(&document);
    PdfDictionary& dict = keep->GetObject()->GetDictionary();
    dict.RemoveKey(PdfName("ColorSpace"));
    dict.AddKey(PdfName("ImageMask"), PdfObject(true));
    SetFilter(dict, s);
    SetImageData(*keep, s, readBuffer);
    return keep->GetObject()->Reference();
}

// The image dictionary and data of a page (see ImageStream).
void SetStreamImage(PdfImage& image, const ImageStream& s, PdfDocument& document,
                    ProfileObjects& profiles, std::vector<char>& readBuffer)
{
    PdfDictionary& dict = image.GetObject()->GetDictionary();
    dict.AddKey(PdfName("ColorSpace"), ImageColourSpace(s, *document.GetObjects(), profiles));
    if (s.components == 4 && s.invertCmyk) {
        PdfArray decode;
        for (int i = 0; i < 4; ++i) {
            decode.push_back(PdfObject(static_cast<pdf_int64>(1)));
            decode.push_back(PdfObject(static_cast<pdf_int64>(0)));
        }
        dict.AddKey(PdfName("Decode"), decode);
    }
    if (s.HasMask())
        dict.AddKey(PdfName("SMask"), WriteSoftMask(document, s, readBuffer));
    SetFilter(dict, s);
    SetImageData(image, s, readBuffer);
}

// The images of a page's layers (see ImageLayer), written before the page that draws them.
struct LayerImages {
    std::vector<std::unique_ptr<PdfImage>> images;   // one a layer, as drawn
    std::vector<std::unique_ptr<PdfImage>> stencils; // the shapes the images are seen through
};

LayerImages WriteLayers(const std::vector<ImageLayer>& layers, PdfDocument& document,
                        ProfileObjects& profiles, std::vector<char>& readBuffer)
{
    LayerImages out;
    for (const ImageLayer& layer : layers) {
        std::unique_ptr<PdfImage> image;
        if (layer.paint == ImageLayer::Paint::Stencil) {
            WriteStencil(document, layer.stream, readBuffer, image);
        } else {
            image = std::make_unique<PdfImage>(&document);
            if (layer.HasShape()) {
                out.stencils.emplace_back();
                image->GetObject()->GetDictionary().AddKey(
                    PdfName("Mask"), WriteStencil(document, layer.shape, readBuffer, out.stencils.back()));
            }
            SetStreamImage(*image, layer.stream, document, profiles, readBuffer);
        }
        out.images.push_back(std::move(image));
    }
    return out;
}

// The matrix that maps the image's unit square onto the box (x, y, w, h) of the page, turned
// so that an image stored with EXIF orientation `o` shows upright: [a b c d e f] as in "cm".
void OrientationMatrix(int o, double x, double y, double w, double h, double m[6])
{
    const double table[9][6] = {
        {w, 0, 0, h, x, y},                 // (unused)
        {w, 0, 0, h, x, y},                 // 1 as stored
        {-w, 0, 0, h, x + w, y},            // 2 mirrored left to right
        {-w, 0, 0, -h, x + w, y + h},       // 3 turned half round
        {w, 0, 0, -h, x, y + h},            // 4 mirrored top to bottom
        {0, -h, -w, 0, x + w, y + h},       // 5 rows become columns, first row on the left
        {0, -h, w, 0, x, y + h},            // 6 first row on the right
        {0, h, w, 0, x, y},                 // 7 first row on the right, first column at the bottom
        {0, h, -w, 0, x + w, y},            // 8 first row on the left, first column at the bottom
    };
    const int i = o >= 1 && o <= 8 ? o : 1;
    for (int k = 0; k < 6; ++k)
        m[k] = table[i][k];
}

// A clockwise turn by `degrees` about (cx, cy) of the page, as "cm" operands.
void SkewMatrix(double degrees, double cx, double cy, double m[6])
{
    const double a = degrees * 3.14159265358979323846 / 180;
    const double c = std::cos(a);
    const double s = std::sin(a);
    m[0] = c;
    m[1] = -s;
    m[2] = s;
    m[3] = c;
    m[4] = cx - (cx * c + cy * s);
    m[5] = cy - (-cx * s + cy * c);
}

// A finished dictionary is kept as the bytes PoDoFo will write for it: a page or outline item
// costs about 2 KB as a dictionary of objects and a few hundred bytes as its text. Nothing may
// change the object afterwards.
void KeepAsWritten(PdfObject& object, EPdfWriteMode mode)
{
    std::string text;
    object.ToString(text, mode);
    static_cast<PdfVariant&>(object) = PdfVariant(PdfData(text.data(), text.size()));
}

bool Finite(const PageBox& box)
{
    return std::isfinite(box.width) && std::isfinite(box.height) && box.width > 0 &&
           box.height > 0;
}

} // namespace

struct PdfDocumentWriter::Impl {
    explicit Impl(const Clock& c) : clock(c) {}
    const Clock& clock;
    std::string path;
    // Declared in this order so the document goes first, then its device, then the file.
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<CheckedOutputDevice> device;
    std::unique_ptr<PdfStreamedDocument> document;
    // The outline root, and its newest item (both owned by the document). The items are plain
    // dictionaries: PoDoFo's outline classes hold a C++ object and an unused destination
    // object per item until the end.
    PdfObject* outlines = nullptr;
    PdfObject* lastBookmark = nullptr;
    // The pages in order. They are kept out of PoDoFo's page tree, whose every insertion copies
    // the whole /Kids array and which holds a page object per page until the end; the root's
    // /Kids and /Count are written once, at Close. Object numbers: a new file's objects all
    // have generation 0 (a PdfReference costs several times as much).
    std::vector<std::uint32_t> pages;
    std::vector<char> readBuffer = std::vector<char>(256 * 1024); // see FileRangeInputStream
    ProfileObjects profiles;
    // The PDF version the pages need, as tenths: the header says 1.3 until Close raises it.
    int version = 13;

    // A PoDoFo failure as the engine's error: when a write failed, the file's own reason.
    [[noreturn]] void Throw(EngineError::Code code, const PdfError& e) const
    {
        if (file && file->Failed())
            throw file->Error();
        ThrowLibraryError(code, path, e);
    }

    // The text layer's font, made with the first page that has recognised text.
    std::unique_ptr<TextLayerFont> textFont;
};

PdfDocumentWriter::PdfDocumentWriter(const Clock& clock) : m_impl(std::make_unique<Impl>(clock))
{
    QuietLibrary();
}

PdfDocumentWriter::~PdfDocumentWriter()
{
    // A writer dropped without Close (a failure) releases the document without finishing it,
    // and the file goes with it.
    try {
        m_impl->document.reset();
    } catch (...) {
    }
}

bool PdfDocumentWriter::StampFontAvailable()
{
    return !MatchArialFontFile(nullptr).empty();
}

void PdfDocumentWriter::Open(const std::string& path, bool withBookmarks, bool scratch)
{
    Impl& d = *m_impl;
    d.path = path;
    d.file = std::make_unique<OutputFile>(path, scratch ? OutputFile::Mode::Scratch
                                                        : OutputFile::Mode::Replace);
    d.device = std::make_unique<CheckedOutputDevice>(*d.file);
    try {
        d.document = std::make_unique<PdfStreamedDocument>(d.device.get(), ePdfVersion_1_3);
        PdfInfo* info = d.document->GetInfo();
        info->SetProducer(PdfString("Karvo"));
        info->GetObject()->GetDictionary().AddKey(
            PdfName("CreationDate"), PdfString(PdfDate(d.clock.Now())));
        d.document->SetPageMode(ePdfPageModeUseBookmarks);
        if (withBookmarks)
            d.outlines = d.document->GetOutlines(ePdfCreateObject)->GetObject();
    } catch (const PdfError& e) {
        d.document.reset();
        d.Throw(EngineError::Code::CreateFile, e);
    }
}

int PdfDocumentWriter::AddImagePage(const PageImage& source, const ConvertSettings& settings,
                                    const StampContext& stamp,
                                    const std::optional<PageBox>& namedPageBox)
{
    Impl& d = *m_impl;
    const ImageStream& s = source.stream;
    if (s.width <= 0 || s.height <= 0 || s.path.empty() || source.FrameWidth() <= 0 ||
        source.FrameHeight() <= 0)
        throw EngineError(EngineError::Code::ReadFile, s.path, "not a usable image");
    // Layout sees the image upright; the matrix below turns the stored pixels.
    const int width = source.UprightWidth();
    const int height = source.UprightHeight();
    const PageBox box = namedPageBox ? *namedPageBox
                                     : ImagePageBox(settings, width, height, source.resolution);
    if (!Finite(box))
        throw EngineError(EngineError::Code::Settings, d.path, "the page has no room");
    const ImagePlacement at =
        PlaceTurnedImage(settings, width, height, box, source.skewDegrees, source.resolution);
    try {
        PdfImage image(d.document.get());
        // The stream is written to the file as soon as its data is set, so every key of the
        // image dictionary goes in before.
        SetStreamImage(image, s, *d.document, d.profiles, d.readBuffer);
        const LayerImages layers = WriteLayers(source.layers, *d.document, d.profiles, d.readBuffer);
        d.version = std::max(d.version, source.PdfVersionNeeded());

        const bool withText = source.text && !source.text->lines.empty();
        if (withText && !d.textFont)
            d.textFont = std::make_unique<TextLayerFont>(*d.document);

        PdfObject* pageObject = nullptr;
        {
            PdfPage page(PdfRect(0, 0, box.width, box.height), d.document->GetObjects());
            pageObject = page.GetObject();
            pageObject->GetDictionary().AddKey(
                PdfName("Parent"), d.document->GetPagesTree()->GetObject()->Reference());
            PdfPainter painter;
            painter.SetPage(&page);
            const double boxW = width * at.scale;
            const double boxH = height * at.scale * at.pixelAspect;
            if (s.orientation != 1 || source.skewDegrees != 0 || !source.layers.empty()) {
                painter.Save();
                double m[6];
                if (source.skewDegrees != 0) {
                    // The straightened scan turns about the middle of its box; the turn goes
                    // first in the matrices, so it applies to the page the image is put on.
                    SkewMatrix(source.skewDegrees, at.x + boxW / 2, at.y + boxH / 2, m);
                    painter.SetTransformationMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
                }
                // Every layer fills the same unit square, whatever its own size in pixels.
                OrientationMatrix(s.orientation, at.x, at.y, boxW, boxH, m);
                painter.SetTransformationMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
                painter.DrawXObject(0, 0, &image, 1, 1);
                for (std::size_t i = 0; i < source.layers.size(); ++i) {
                    const ImageLayer& layer = source.layers[i];
                    if (layer.paint == ImageLayer::Paint::Stencil)
                        painter.SetColor(layer.colour[0] / 255.0, layer.colour[1] / 255.0,
                                         layer.colour[2] / 255.0);
                    painter.DrawXObject(0, 0, layers.images[i].get(), 1, 1);
                }
                painter.Restore();
            } else {
                painter.DrawImage(at.x, at.y, &image, at.scale, at.scale * at.pixelAspect);
            }
            DrawPageStamps(painter, *d.document, box, settings, stamp, d.clock.Now());
            if (withText)
                DrawTextLayer(painter, page, *d.textFont, *source.text,
                              TextLayerBox{at.x, at.y, boxW, boxH});
            painter.FinishPage();
        }
        KeepAsWritten(*pageObject, d.document->GetWriteMode());
        d.pages.push_back(static_cast<std::uint32_t>(pageObject->Reference().ObjectNumber()));
        return static_cast<int>(d.pages.size()) - 1;
    } catch (const PdfError& e) {
        d.Throw(EngineError::Code::PdfLibrary, e);
    }
}

void PdfDocumentWriter::AddBookmark(const std::string& fileName, int frameIndex, int pageIndex)
{
    Impl& d = *m_impl;
    if (!d.outlines || pageIndex < 0 || pageIndex >= static_cast<int>(d.pages.size()))
        return;
    std::string title = fileName;
    if (frameIndex != 0)
        title += "(" + std::to_string(frameIndex) + ")";
    try {
        PdfArray target;
        target.push_back(PdfReference(d.pages[pageIndex], 0));
        target.push_back(PdfName("Fit"));
        PdfObject* item = d.document->GetObjects()->CreateObject(PdfDictionary());
        PdfDictionary& dict = item->GetDictionary();
        dict.AddKey(PdfName("Title"), TextString(title));
        dict.AddKey(PdfName("Parent"), d.outlines->Reference());
        dict.AddKey(PdfName("Dest"), target);
        PdfDictionary& root = d.outlines->GetDictionary();
        if (!d.lastBookmark) {
            root.AddKey(PdfName("First"), item->Reference());
        } else {
            dict.AddKey(PdfName("Prev"), d.lastBookmark->Reference());
            d.lastBookmark->GetDictionary().AddKey(PdfName("Next"), item->Reference());
            // Only the newest item still gets a key (/Next) from the item after it.
            KeepAsWritten(*d.lastBookmark, d.document->GetWriteMode());
        }
        root.AddKey(PdfName("Last"), item->Reference());
        d.lastBookmark = item;
    } catch (const PdfError& e) {
        d.Throw(EngineError::Code::PdfLibrary, e);
    }
}

void PdfDocumentWriter::WriteInformation(const ConvertSettings& settings)
{
    Impl& d = *m_impl;
    try {
        PdfInfo* info = d.document->GetInfo();
        info->SetCreator(TextString(settings.creator));
        info->SetAuthor(TextString(settings.author));
        info->SetTitle(TextString(settings.title));
        info->SetSubject(TextString(settings.subject));
        info->SetKeywords(TextString(settings.keywords));
    } catch (const PdfError& e) {
        d.Throw(EngineError::Code::PdfLibrary, e);
    }
}

void PdfDocumentWriter::Close(bool replace, const std::function<bool()>& cancelled)
{
    Impl& d = *m_impl;
    if (!d.document)
        return;
    try {
        // /Kids as the text PoDoFo would write for the array: a PdfArray costs some 70 bytes a
        // page, the text under 10.
        std::string kids = "[";
        kids.reserve(d.pages.size() * 10 + 2);
        for (const std::uint32_t page : d.pages) {
            kids += ' ';
            kids += std::to_string(page);
            kids += " 0 R";
        }
        kids += ']';
        PdfDictionary& root = d.document->GetPagesTree()->GetObject()->GetDictionary();
        root.AddKey(PdfName("Kids"), PdfObject(PdfVariant(PdfData(kids.data(), kids.size()))));
        root.AddKey(PdfName("Count"), static_cast<pdf_int64>(d.pages.size()));
        d.document->Close();
        d.document.reset();
        d.device->Finish();
        if (d.version > 13) {
            // "%PDF-1.3" starts the file; the version is the same three bytes wide.
            const char digits[3] = {'1', '.', static_cast<char>('0' + d.version % 10)};
            if (!d.file->Overwrite(5, digits, sizeof digits))
                throw d.file->Error();
        }
    } catch (const PdfError& e) {
        d.document.reset();
        d.Throw(EngineError::Code::CreateFile, e);
    }
    d.device.reset();
    d.file->Commit(replace, cancelled);
}

int PdfDocumentWriter::PageCount() const
{
    return static_cast<int>(m_impl->pages.size());
}

} // namespace pagrim
