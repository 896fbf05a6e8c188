#pragma once

// Private to pdf/: the parts of a file that make it archive-grade (PDF/A-2) beside its pages:
// the XMP metadata stream, the output intent and its colour profiles. Each is added to a
// document while no other stream of it is open (PdfDocumentWriter does it at Close).

#include <string>

namespace PoDoFo {
class PdfDocument;
class PdfObject;
} // namespace PoDoFo

namespace pagrim {

// sRGB IEC 61966-2.1 as a display-class ICC profile (version 4.3, built by Little CMS).
std::string SrgbProfile();

// The CMYK profile the file declares for CMYK images that carry none: the conversion every
// reader applies to uncalibrated CMYK (red = (1 - C)(1 - K), and so on) into sRGB, as an
// input-class ICC profile (CMYK to Lab only) built by Little CMS, so such images look as they
// did without it.
std::string NaiveCmykProfile();

// The catalog's /Metadata: `packet` as an uncompressed XML metadata stream.
void AddMetadataStream(PoDoFo::PdfDocument& document, const std::string& packet);

// The catalog's /OutputIntents: one GTS_PDFA1 intent whose destination profile is sRGB.
void AddSrgbOutputIntent(PoDoFo::PdfDocument& document);

} // namespace pagrim
