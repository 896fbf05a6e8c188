#pragma once

// Private to pdf/: included only by the .cpp files here.

#include "EngineError.h"

#include <string>

namespace PoDoFo {
class PdfError;
}

namespace pagrim {

// Words for a PoDoFo failure: its message, else its name (PoDoFo has no message for some codes).
std::string LibraryReason(const PoDoFo::PdfError& e);

// The engine's error for a PoDoFo failure on `file`.
[[noreturn]] void ThrowLibraryError(EngineError::Code code, const std::string& file,
                                    const PoDoFo::PdfError& e);

} // namespace pagrim
