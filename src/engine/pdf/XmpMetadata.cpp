/*
 * Builds the XMP packet of a PDF as one string, and the date and identifier texts that go into it.
 * XmpPacket formats the date once through XmpDate and uses it three times, then appends fixed RDF
 * markup line by line; the caller's strings pass through Escape, directly or by way of LangAlt.
 * NewXmpUuid is not called from here: the identifiers are taken from the fields, so the caller has
 * to fill them beforehand.
 */
#include "pdf/XmpMetadata.h"

#include "pdf/TextEncoding.h"
#include "pdf/WinAnsi.h"

#include <cstdio>
#include <random>

namespace pagrim {

namespace {

// XML character data or attribute text: markup characters as entities, carriage returns as a
// reference (a parser would otherwise turn them into line feeds), the rest as UTF-8.
std::string Escape(const std::string& utf8)
{
    std::string out;
    for (const char32_t c : DecodeUtf8(utf8)) {
        // One pass over the input, so the ampersands of the entities written here are not escaped
        // a second time.
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\r': out += "&#xD;"; break;
        default:
            // XML 1.0 has no place for other controls, surrogates or U+FFFE/U+FFFF.
            if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0xD800 && c <= 0xDFFF) ||
                c == 0xFFFE || c == 0xFFFF)
                break;
            AppendUtf8(out, c);
        }
    }
    return out;
}

// Only the text is escaped. The property goes into both tags as it stands, so it must be a
// qualified name whose prefix XmpPacket declares.
std::string LangAlt(const char* property, const std::string& text)
{
    return std::string("   <") + property + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
           Escape(text) + "</rdf:li></rdf:Alt></" + property + ">\n";
}

} // namespace

std::string XmpDate(const LocalTime& t)
{
    char buf[64];
    const int off = t.utcOffsetMinutes;
    // The sign is split off before the division: -90 gives "-01:30", where dividing the negative
    // number would put a minus into both fields. An offset of -30 still keeps its sign, as
    // "-00:30".
    const int a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, off < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

std::string NewXmpUuid()
{
    std::random_device random;
    unsigned char b[16];
    for (unsigned char& byte : b)
        byte = static_cast<unsigned char>(random());
    // The high four bits of byte 6 hold the version, 4, and the top two bits of byte 8 the
    // variant, binary 10. A random 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char buf[64];
    std::snprintf(buf, sizeof buf,
                  "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buf;
}

std::string XmpPacket(const XmpFields& f)
{
    const std::string date = XmpDate(f.date);
    std::string x;
    // The xpacket id is the fixed value XMP defines; "\xEF\xBB\xBF" is the byte-order mark the
    // begin attribute holds in a UTF-8 packet.
    x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
    x += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    x += "  <rdf:Description rdf:about=\"\"\n";
    x += "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n";
    x += "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n";
    x += "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n";
    x += "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"";
    // Must stay under the same condition as the pdfaid elements below: a prefix used without its
    // declaration makes the packet unreadable to a namespace-aware parser.
    if (f.pdfaPart > 0)
        x += "\n    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
    x += ">\n";
    x += "   <dc:format>application/pdf</dc:format>\n";
    x += LangAlt("dc:title", f.title);
    x += "   <dc:creator><rdf:Seq><rdf:li>" + Escape(f.author) + "</rdf:li></rdf:Seq></dc:creator>\n";
    x += LangAlt("dc:description", f.subject);
    x += "   <pdf:Keywords>" + Escape(f.keywords) + "</pdf:Keywords>\n";
    x += "   <pdf:Producer>" + Escape(f.producer) + "</pdf:Producer>\n";
    x += "   <xmp:CreatorTool>" + Escape(f.creatorTool) + "</xmp:CreatorTool>\n";
    x += "   <xmp:CreateDate>" + date + "</xmp:CreateDate>\n";
    x += "   <xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n";
    x += "   <xmp:MetadataDate>" + date + "</xmp:MetadataDate>\n";
    x += "   <xmpMM:DocumentID>" + Escape(f.documentId) + "</xmpMM:DocumentID>\n";
    x += "   <xmpMM:InstanceID>" + Escape(f.instanceId) + "</xmpMM:InstanceID>\n";
    if (f.pdfaPart > 0) {
        x += "   <pdfaid:part>" + std::to_string(f.pdfaPart) + "</pdfaid:part>\n";
        // Starting from a std::string makes the + append the conformance character; on a bare
        // literal it would move the pointer.
        x += std::string("   <pdfaid:conformance>") + f.pdfaConformance + "</pdfaid:conformance>\n";
    }
    x += "  </rdf:Description>\n";
    x += " </rdf:RDF>\n";
    x += "</x:xmpmeta>\n";
    // Room for an editor to grow the packet in place, as XMP recommends.
    for (int i = 0; i < 20; ++i)
        x += std::string(99, ' ') + "\n";
    // The "w" marks the packet as writable in place, which is what the 2000 bytes of padding above
    // (20 lines of 99 blanks and a line feed) are for.
    x += "<?xpacket end=\"w\"?>";
    return x;
}

} // namespace pagrim
