/*
 * Turns a PoDoFo error into words the engine's own exception can carry, falling back from message
 * to name to a fixed phrase.
 */
#include "pdf/LibraryError.h"

#include <podofo/podofo.h>

namespace pagrim {

std::string LibraryReason(const PoDoFo::PdfError& e)
{
    const char* message = PoDoFo::PdfError::ErrorMessage(e.GetError());
    // An empty message counts as none.
    if (message && *message)
        return message;
    const char* name = PoDoFo::PdfError::ErrorName(e.GetError());
    return name ? name : "the PDF library failed";
}

void ThrowLibraryError(EngineError::Code code, const std::string& file, const PoDoFo::PdfError& e)
{
    throw EngineError(code, file, LibraryReason(e));
}

} // namespace pagrim
