/*
 * Finds which languages have recognition data on disk and turns the user's or the desktop's choice
 * into codes that can be checked against them. The list from InstalledOcrLanguages is what
 * CheckOcrLanguages and DefaultOcrLanguages expect as `installed`; neither reads the folder
 * itself. Nothing is cached: the environment and the folder are read again on each call, so a
 * caller that needs one consistent view should keep the list it got.
 */
#include "ocr/OcrLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>

namespace pagrim {

namespace {
// Where Debian's tesseract-ocr-* packages put their data; the library looks there too.
constexpr const char* kDefaultTessdata = "/usr/share/tesseract-ocr/5/tessdata";
constexpr const char* kDataSuffix = ".traineddata";
} // namespace

std::string TessdataFolder()
{
    const char* env = std::getenv("TESSDATA_PREFIX");
    // A variable that is set but empty counts as not set.
    std::string folder = env && *env ? env : kDefaultTessdata;
    // Stopping at one character keeps "/" from becoming an empty path; "/data//" becomes "/data".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::vector<std::string> InstalledOcrLanguages()
{
    std::vector<std::string> codes;
    DIR* dir = ::opendir(TessdataFolder().c_str());
    // A folder that cannot be opened gives the same empty list as one without language data.
    if (!dir)
        return codes;
    const std::string suffix = kDataSuffix;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The size test comes first so that the subtraction cannot wrap round, and its "<=" also
        // drops a file named just ".traineddata". "eng.traineddata" has 15 characters and the
        // suffix 12, so the comparison starts at 3 and the code is "eng".
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string code = name.substr(0, name.size() - suffix.size());
        // A file name holding "+" has to go: SplitOcrLanguages would later take its code for two
        // languages.
        if (code != "osd" && IsOcrLanguageCode(code))
            codes.push_back(code);
    }
    ::closedir(dir);
    // readdir promises no order.
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::vector<std::string> SplitOcrLanguages(const std::string& languages)
{
    std::vector<std::string> codes;
    std::string::size_type start = 0;
    // `start` may equal the size, as after the "+" of "eng+"; substr then gives an empty item,
    // which is dropped. "eng++deu" gives "eng", an empty item and "deu". Order and duplicates are
    // kept.
    while (start <= languages.size()) {
        const auto plus = languages.find('+', start);
        const std::string code =
            languages.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (!code.empty())
            codes.push_back(code);
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    return codes;
}

std::string JoinOcrLanguages(const std::vector<std::string>& codes)
{
    std::string joined;
    for (const std::string& code : codes)
        joined += (joined.empty() ? "" : "+") + code;
    return joined;
}

bool IsOcrLanguageCode(const std::string& code)
{
    // all_of is true for an empty range, so the empty code is refused here.
    if (code.empty())
        return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

std::string CheckOcrLanguages(const std::string& languages,
                              const std::vector<std::string>& installed)
{
    const std::vector<std::string> codes = SplitOcrLanguages(languages);
    if (codes.empty())
        return "No language is chosen for text recognition.";
    for (const std::string& code : codes) {
        // The match is exact, including case.
        if (std::find(installed.begin(), installed.end(), code) != installed.end())
            continue;
        std::string message = "The text recognition language \"" + code + "\" is not installed";
        if (installed.empty()) {
            message += " (no language is; install tesseract-ocr-eng or another tesseract-ocr-* package).";
        } else {
            message += " (installed: ";
            for (std::size_t i = 0; i < installed.size(); ++i)
                message += (i ? ", " : "") + installed[i];
            message += ").";
        }
        return message;
    }
    return {};
}

std::string OcrLanguageForLocale(const std::string& localeName)
{
    // ISO 639-1 as locales spell it, to Tesseract's ISO 639-2/T based names.
    static const std::pair<const char*, const char*> table[] = {
        {"af", "afr"}, {"ar", "ara"}, {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"}, {"cs", "ces"},
        {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"},
        {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"},
        {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"},
        {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"lt", "lit"},
        {"lv", "lav"}, {"mt", "mlt"}, {"nb", "nor"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"},
        {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"},
        {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"},
        {"vi", "vie"},
    };
    // The encoding and modifier go first, then the region: "sr_RS@latin" becomes "sr_RS", then
    // "sr", and yields "srp". "C.UTF-8" leaves "C", which is not in the table.
    const std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    const std::string language = name.substr(0, name.find('_'));
    if (language == "zh") {
        // Chinese is the one language whose region matters; plain "zh" and "zh_CN" both give
        // "chi_sim".
        const bool traditional = name == "zh_TW" || name == "zh_HK" || name == "zh_MO";
        return traditional ? "chi_tra" : "chi_sim";
    }
    for (const auto& [iso, code] : table)
        if (language == iso)
            return code;
    return {};
}

std::string DefaultOcrLanguages(const std::vector<std::string>& installed)
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        // With LC_ALL=de_DE, LANG=fr_FR and only "fra" installed, the result is "eng": later
        // variables are not tried.
        const std::string code = OcrLanguageForLocale(value);
        if (!code.empty() && std::find(installed.begin(), installed.end(), code) != installed.end())
            return code;
        break; // the first one set is the desktop's language
    }
    // Returned without looking in `installed`; CheckOcrLanguages is what reports it missing.
    return "eng";
}

} // namespace pagrim
