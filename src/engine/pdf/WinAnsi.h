#pragma once

// WinAnsiEncoding (Windows-1252), the 8-bit encoding of the stamp font, and the UTF-8 side.

#include <optional>
#include <string>

namespace pagrim {

void AppendUtf8(std::string& out, char32_t codePoint);

// The WinAnsiEncoding byte of a code point, or nothing. C0 controls other than NUL keep their
// byte: the line-break marker's "\r\n" is drawn within the line, as the stamps always did.
std::optional<unsigned char> ToWinAnsiByte(char32_t codePoint);

// The code point of a WinAnsiEncoding byte; 0 for NUL and the five unassigned bytes.
char32_t WinAnsiToUnicode(unsigned char byte);

// UTF-8 to WinAnsiEncoding bytes; a character outside it, or malformed UTF-8, becomes '?'.
std::string ToWinAnsi(const std::string& utf8);

} // namespace pagrim
