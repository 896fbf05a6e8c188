#pragma once

// Private to pdf/: the XMP metadata packet every output carries in its catalog.

#include "Clock.h"

#include <string>

namespace pagrim {

// What the packet says: the document information's texts (UTF-8, as the user typed them), the
// one instant the file was made (creation, modification and metadata date alike), the file's
// identifiers and, for an archival file, its PDF/A part and conformance level.
struct XmpFields {
    std::string title;
    std::string author;
    std::string subject;
    std::string keywords;
    std::string creatorTool;
    std::string producer;
    LocalTime date;
    std::string documentId; // "uuid:..." (xmpMM:DocumentID)
    std::string instanceId; // "uuid:..." (xmpMM:InstanceID)
    int pdfaPart = 0;       // 0: no PDF/A identification
    char pdfaConformance = 'B';
};

// The packet, UTF-8, with the xpacket wrapper (no bytes or encoding attributes) and padding so
// a later editor can rewrite it in place. Text is escaped for XML; characters XML 1.0 cannot
// hold (control characters other than tab and line breaks) are left out.
std::string XmpPacket(const XmpFields& fields);

// "YYYY-MM-DDThh:mm:ss+hh:mm", the XMP form of the instant PdfDate writes.
std::string XmpDate(const LocalTime& t);

// A random "uuid:" identifier (version 4).
std::string NewXmpUuid();

} // namespace pagrim
