#pragma once

// A checker for the clauses of ISO 19005-2 (PDF/A-2) that a file of image pages, text stamps, an
// invisible text layer and bookmarks can break. It is not an ISO validator: it reads the file
// with qpdf's library and FreeType (never with the library that wrote it) and checks each
// requirement below, naming its clause. Clauses about features such files never hold (forms,
// signatures, optional content, Separation colour, Type 1 and CFF fonts) are checked only as far
// as "not present or harmless".

#include <string>
#include <vector>

namespace pagrim::test {

struct PdfaViolation {
    std::string clause; // "6.1.7.1"
    std::string detail;
};

// The violations found; empty for a file that passes. `level` 'B' checks PDF/A-2b, 'U' adds the
// Unicode mapping clauses of PDF/A-2u. The file's own claim (pdfaid) must be part 2 and at
// least that level.
std::vector<PdfaViolation> CheckPdfA2(const std::string& pdf, char level);

// One line per violation, "clause: detail", for test messages.
std::string Describe(const std::vector<PdfaViolation>& violations);

} // namespace pagrim::test
