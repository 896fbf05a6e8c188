#pragma once

// Private to pdf/: a TrueType font cut down to the characters a document shows.

#include <optional>
#include <set>
#include <string>

namespace pagrim {

// The font file at `path` keeping only the glyphs of `codePoints` (and .notdef with its
// outline), each still reached through the font's Unicode cmap, its advance width and hinting
// unchanged, so a reader draws those characters exactly as from the whole font. HarfBuzz's
// subsetter does the cutting. Nothing when the file cannot be read or subset.
std::optional<std::string> SubsetTrueTypeFont(const std::string& path,
                                              const std::set<char32_t>& codePoints);

} // namespace pagrim
