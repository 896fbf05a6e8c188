#pragma once

// The language data Tesseract can load here, and the choice of languages a run asks for:
// Tesseract codes ("eng", "deu", "chi_sim") joined by "+".

#include <string>
#include <vector>

namespace pagrim {

// The folder of the *.traineddata files: $TESSDATA_PREFIX when set (Tesseract 5 takes it as the
// tessdata folder itself), else the library's own default. Ends without "/".
std::string TessdataFolder();

// Languages with data in TessdataFolder(), sorted; "osd" (script detection, not a language) is
// left out.
std::vector<std::string> InstalledOcrLanguages();

// The codes of "eng+deu"; empty items are dropped.
std::vector<std::string> SplitOcrLanguages(const std::string& languages);
std::string JoinOcrLanguages(const std::vector<std::string>& codes);

// Empty when `languages` names at least one language and every one is in `installed`;
// otherwise the message that refuses the choice, naming the first missing language.
std::string CheckOcrLanguages(const std::string& languages,
                              const std::vector<std::string>& installed);

// Whether `code` is written as a Tesseract language code: letters, digits and "_" only.
bool IsOcrLanguageCode(const std::string& code);

// The Tesseract code of a locale name such as "de_DE.UTF-8" or "pt_BR"; empty when unknown.
std::string OcrLanguageForLocale(const std::string& localeName);

// The languages a window starts with: the desktop's language (LC_ALL, LC_MESSAGES, LANG) when
// its data is installed, else English.
std::string DefaultOcrLanguages(const std::vector<std::string>& installed);

} // namespace pagrim
