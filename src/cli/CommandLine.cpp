/*
 * Runs the converter as a command: it turns arguments into settings, gathers what the run still
 * needs and maps the outcome to an exit status. One option table drives both the parser and the
 * option list of the help text. RunCommandLine goes from parsing through printed requests, checks,
 * folder expansion, default output and passwords to the conversion, and that order matters. The
 * parser only fills CommandLineOptions and reports the first error; looking up installed
 * languages, page sizes and password files waits until parsing has succeeded.
 */
#include "CommandLine.h"

#include "EngineError.h"
#include "FolderInputs.h"
#include "StandardStreams.h"
#include "TerminalFrontEnd.h"
#include "image/ImageFile.h"
#include "ocr/OcrLanguages.h"
#include "pdf/EncryptPdfFile.h"
#include "settings/PageSizeCatalog.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <iostream>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace pagrim {

namespace {

// The --page-size value for pages of the image's physical size; the catalogue's names are the
// other values.
constexpr const char* kImageResolutionChoice = "image-resolution";

// Locale-proof decimal number: the whole text must be one.
std::optional<double> ParseNumber(const std::string& text)
{
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars accepts "inf" and "nan", so finiteness is asked for separately. A ptr short of
    // the end refuses "12mm", and an empty text fails with an error code.
    if (ec != std::errc() || ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Gives the position of text in names, which the callers store as the setting's number, so the
// order of names carries meaning: "right" in left, center, right gives 2. The match is exact, case
// included.
std::optional<int> ParseChoice(const std::string& text, std::initializer_list<const char*> names)
{
    int i = 0;
    for (const char* n : names) {
        if (text == n)
            return i;
        ++i;
    }
    return std::nullopt;
}

// --lossless and --compact are two answers to one question: the second one given is an error.
std::string ChooseEncoding(ConvertSettings& settings, ImageEncoding encoding)
{
    const int chosen = static_cast<int>(encoding);
    // Jpeg99 stands for "not chosen yet", so this relies on the settings starting with it. Giving
    // the same switch twice passes, because the encoding then already equals chosen.
    if (settings.imageEncoding != static_cast<int>(ImageEncoding::Jpeg99) &&
        settings.imageEncoding != chosen)
        return "--compact and --lossless cannot be used together: choose one";
    settings.imageEncoding = chosen;
    return std::string();
}

// One row per option. FindLong and FindShort look rows up, ParseCommandLine decides from valueName
// whether a value is taken, and UsageText prints the rows in table order.
struct OptionSpec {
    const char* longName;
    char shortName;      // 0: none
    const char* valueName; // nullptr: a switch
    const char* help;
    // Applies the option; returns an error text or "".
    std::function<std::string(CommandLineOptions&, const std::string&)> apply;
};

// Writes field only after the whole value has parsed, so a refused value leaves the earlier number
// in place.
std::string NumberOption(double& field, const std::string& value, const char* what)
{
    const auto n = ParseNumber(value);
    if (!n)
        return std::string(what) + " expects a number, not \"" + value + "\"";
    field = *n;
    return {};
}

const std::vector<OptionSpec>& Options()
{
    using O = CommandLineOptions;
    using S = const std::string&;
    // Built at the first call and kept until the program ends, so the pointers that FindLong and
    // FindShort return stay valid. Each lambda runs as soon as its option is parsed, so of two
    // --dpi values the later one wins.
    static const std::vector<OptionSpec> table = {
        {"output", 'o', "PATH", "the merged PDF (missing folders are made; - writes it to standard "
         "output); with --per-image, the output folder",
         [](O& o, S v) { o.settings.outputPath = v; return std::string(); }},
        {"per-image", 0, nullptr, "one PDF per image frame",
         [](O& o, S) { o.settings.outputType = static_cast<int>(OutputType::OnePerImage); return std::string(); }},
        {"recursive", 'r', nullptr, "a folder given as an image takes the images of its subfolders too",
         [](O& o, S) { o.recursive = true; return std::string(); }},
        {"dpi", 0, "N", "image pixels per inch of page (default 72)",
         [](O& o, S v) { return NumberOption(o.settings.dpi, v, "--dpi"); }},
        {"margin-top", 0, "MM", "top margin in millimetres",
         [](O& o, S v) { return NumberOption(o.settings.marginTopMm, v, "--margin-top"); }},
        {"margin-bottom", 0, "MM", "bottom margin in millimetres",
         [](O& o, S v) { return NumberOption(o.settings.marginBottomMm, v, "--margin-bottom"); }},
        {"margin-left", 0, "MM", "left margin in millimetres",
         [](O& o, S v) { return NumberOption(o.settings.marginLeftMm, v, "--margin-left"); }},
        {"margin-right", 0, "MM", "right margin in millimetres",
         [](O& o, S v) { return NumberOption(o.settings.marginRightMm, v, "--margin-right"); }},
        {"page-size", 0, "NAME",
         "a named page size (see --list-page-sizes); image-resolution: each image at its "
         "physical size by the resolution in its file (else --dpi); default: image size",
         [](O& o, S v) {
             // The two branches undo each other, so the last --page-size given decides. A name is
             // only noted here, with the size 0 by 0; ResolvePageSize looks it up after parsing
             // and replaces the entry.
             if (v == kImageResolutionChoice) {
                 o.pageSize.reset();
                 o.settings.imagePageSize = static_cast<int>(ImagePageSize::Resolution);
             } else {
                 o.pageSize = PageSizeChoice{v, 0, 0};
                 o.settings.imagePageSize = static_cast<int>(ImagePageSize::Pixels);
             }
             return std::string();
         }},
        {"landscape", 0, nullptr, "lay named pages out landscape",
         [](O& o, S) { o.settings.landscape = 1; return std::string(); }},
        {"scale", 0, "fit|none|FACTOR", "image scaling on a named page (default fit)",
         [](O& o, S v) {
             if (v == "fit") {
                 o.settings.scaleMode = static_cast<int>(ScaleMode::FitToPage);
             } else if (v == "none") {
                 o.settings.scaleMode = static_cast<int>(ScaleMode::Unscaled);
             } else {
                 const auto n = ParseNumber(v);
                 // Both ends of the range are allowed. scaleValue is written only with a factor;
                 // fit and none leave it alone, and scaleMode tells which of the three applies.
                 if (!n || *n < 0.00001 || *n > 9999999)
                     return std::string("--scale expects fit, none or a number from 0.00001 to 9999999");
                 o.settings.scaleMode = static_cast<int>(ScaleMode::ByFactor);
                 o.settings.scaleValue = *n;
             }
             return std::string();
         }},
        {"lossless", 0, nullptr,
         "keep the images as they are: JPEG and JPEG 2000 copied, black-and-white as CCITT G4, others Flate, with their profiles, transparency and 16-bit samples",
         [](O& o, S) { return ChooseEncoding(o.settings, ImageEncoding::Lossless); }},
        {"compact", 0, nullptr,
         "make scans small: a document page as a sharp 1-bit text layer over a low-resolution "
         "background (about 20 times smaller), a photograph as a quality 85 JPEG; not for fine "
         "photographs or pages that must be kept exactly (use --lossless)",
         [](O& o, S) { return ChooseEncoding(o.settings, ImageEncoding::Compact); }},
        {"ocr", 0, "LANGS",
         "make the text searchable: recognise it (Tesseract languages joined by +, e.g. eng+deu) "
         "and lay it invisibly over each page",
         [](O& o, S v) {
             // Only the form of the codes is settled here; OcrLanguagesInstalled asks later
             // whether they are installed. The settings get the text joined from the split list,
             // not the argument as typed.
             const std::vector<std::string> codes = SplitOcrLanguages(v);
             if (codes.empty())
                 return std::string("--ocr expects languages such as eng or eng+deu");
             for (const std::string& code : codes)
                 if (!IsOcrLanguageCode(code))
                     return "--ocr: \"" + code + "\" is not a language code (see --list-ocr-languages)";
             o.settings.ocr = 1;
             o.settings.ocrLanguages = JoinOcrLanguages(codes);
             return std::string();
         }},
        {"rotate-pages", 0, nullptr,
         "turn scans that lie a quarter, half or three quarters round upright (by the page, "
         "not the pixels; pages whose orientation is not clear stay as they are)",
         [](O& o, S) { o.settings.rotatePages = 1; return std::string(); }},
        {"deskew", 0, nullptr, "straighten scans tilted by up to 10 degrees (by the page, not the pixels)",
         [](O& o, S) { o.settings.deskew = 1; return std::string(); }},
        {"list-ocr-languages", 0, nullptr, "print the installed text recognition languages and exit",
         [](O& o, S) { o.listOcrLanguages = true; return std::string(); }},
        {"list-page-sizes", 0, nullptr, "print the named page sizes and exit",
         [](O& o, S) { o.listPageSizes = true; return std::string(); }},
        {"header", 0, "TEXT", "page header text; fields: ~year~ ~month~ ~date~ ~hour~ ~mintute~ ~filename~ ~page NO~",
         [](O& o, S v) { o.settings.headerText = v; return std::string(); }},
        {"header-align", 0, "left|center|right", "header alignment",
         [](O& o, S v) {
             // The position in the list is the stored number, the same one the alignment lists of
             // the Watermark page give: left 0, center 1, right 2.
             const auto a = ParseChoice(v, {"left", "center", "right"});
             if (!a) return std::string("--header-align expects left, center or right");
             o.settings.headerAlign = *a;
             return std::string();
         }},
        {"footer", 0, "TEXT", "page footer text",
         [](O& o, S v) { o.settings.footerText = v; return std::string(); }},
        {"footer-align", 0, "left|center|right", "footer alignment",
         [](O& o, S v) {
             const auto a = ParseChoice(v, {"left", "center", "right"});
             if (!a) return std::string("--footer-align expects left, center or right");
             o.settings.footerAlign = *a;
             return std::string();
         }},
        {"watermark", 0, "TEXT", "text watermark",
         [](O& o, S v) { o.settings.watermarkText = v; return std::string(); }},
        {"watermark-position", 0, "POS",
         "left-top|top|right-top|left|center|right|left-bottom|bottom|right-bottom",
         [](O& o, S v) {
             const auto a = ParseChoice(v, {"left-top", "top", "right-top", "left", "center", "right",
                                            "left-bottom", "bottom", "right-bottom"});
             if (!a) return std::string("--watermark-position expects one of left-top, top, right-top, left, center, right, left-bottom, bottom, right-bottom");
             o.settings.watermarkPosition = *a;
             return std::string();
         }},
        {"watermark-size", 0, "MM", "watermark text size in millimetres (default 4)",
         [](O& o, S v) { return NumberOption(o.settings.watermarkSizeMm, v, "--watermark-size"); }},
        {"encrypt", 0, "KEY",
         "encrypt the PDF (each PDF with --per-image): 40 or 128 (RC4), aes128 or aes256",
         [](O& o, S v) {
             static const std::pair<const char*, int> keys[] = {
                 {"40", kEncryptRc4_40}, {"128", kEncryptRc4_128},
                 {"aes128", kEncryptAes128}, {"aes256", kEncryptAes256}};
             // Naming a key is what turns encryption on. --allow and the password options leave
             // encrypt as it was, and without it no password is obtained.
             for (const auto& [name, level] : keys) {
                 if (v == name) {
                     o.settings.encrypt = 1;
                     o.settings.encryptLevel = level;
                     return std::string();
                 }
             }
             return std::string("--encrypt expects 40, 128, aes128 or aes256");
         }},
        {"allow", 0, "LIST", "permissions of an encrypted PDF: any of print,copy,modify (print: at full quality)",
         [](O& o, S v) {
             std::string::size_type start = 0;
             // With "print,copy" the first pass takes "print" up to the comma at 5; the second
             // starts at 6, finds no comma, takes "copy" and ends. After a trailing comma start
             // equals the length, where substr gives an empty item, which is passed over.
             // Permissions are only added, so repeated --allow options add up.
             while (start <= v.size()) {
                 const auto comma = v.find(',', start);
                 const std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                 if (item == "print") o.settings.allowPrint = 1;
                 else if (item == "copy") o.settings.allowCopy = 1;
                 else if (item == "modify") o.settings.allowModify = 1;
                 else if (!item.empty()) return "--allow does not know \"" + item + "\" (print, copy, modify)";
                 if (comma == std::string::npos) break;
                 start = comma + 1;
             }
             return std::string();
         }},
        {"user-password-file", 0, "FILE", "the user password: first line of FILE (- reads stdin); without it, asked on the terminal",
         [](O& o, S v) { o.userPasswordFile = v; return std::string(); }},
        {"owner-password-file", 0, "FILE", "the owner password: first line of FILE (- reads stdin); without it, asked on the terminal",
         [](O& o, S v) { o.ownerPasswordFile = v; return std::string(); }},
        {"title", 0, "TEXT", "document Title", [](O& o, S v) { o.settings.title = v; return std::string(); }},
        {"subject", 0, "TEXT", "document Subject", [](O& o, S v) { o.settings.subject = v; return std::string(); }},
        {"author", 0, "TEXT", "document Author", [](O& o, S v) { o.settings.author = v; return std::string(); }},
        {"keywords", 0, "TEXT", "document Keywords", [](O& o, S v) { o.settings.keywords = v; return std::string(); }},
        {"creator", 0, "TEXT", "document Creator", [](O& o, S v) { o.settings.creator = v; return std::string(); }},
        {"overwrite", 'y', nullptr, "answer Yes to every overwrite question",
         [](O& o, S) { o.overwrite = true; return std::string(); }},
        {"quiet", 'q', nullptr, "report only failures",
         [](O& o, S) { o.quiet = true; return std::string(); }},
        {"help", 'h', nullptr, "show this help", [](O& o, S) { o.help = true; return std::string(); }},
        {"version", 0, nullptr, "show the version", [](O& o, S) { o.version = true; return std::string(); }},
    };
    return table;
}

const OptionSpec* FindLong(const std::string& name)
{
    for (const OptionSpec& o : Options())
        if (name == o.longName)
            return &o;
    return nullptr;
}

const OptionSpec* FindShort(char c)
{
    for (const OptionSpec& o : Options())
        if (o.shortName != 0 && o.shortName == c)
            return &o;
    return nullptr;
}

// Reads the first line of a file, or of standard input for "-".
std::optional<std::string> ReadFirstLine(const std::string& path)
{
    std::string line;
    // Only a file that cannot be opened gives nothing. Empty input gives an empty line, which the
    // caller takes as an empty password.
    if (path == "-") {
        if (!std::getline(std::cin, line) && line.empty())
            return std::string();
    } else {
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            return std::nullopt;
        // An int, not a char: EOF has to stay distinct from a byte 0xFF in the text.
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        std::fclose(f);
    }
    // Drops the carriage return of a CRLF line end, which would otherwise become part of the
    // password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Asks on the terminal with echo off. Nothing when there is no terminal.
std::optional<std::string> AskPassword(const char* prompt)
{
    // The terminal is opened by its own name, so standard input can carry an image and standard
    // output the PDF while the question is asked.
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return std::nullopt;
    const int fd = fileno(tty);
    termios old{};
    const bool haveTermios = tcgetattr(fd, &old) == 0;
    if (haveTermios) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away keys typed before this point, so they do not slip into the
        // password.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fprintf(tty, "%s", prompt);
    // The prompt has to leave the buffer before the read, and a C stream needs a flush when it
    // goes from writing to reading.
    std::fflush(tty);
    std::string line;
    int c;
    while ((c = std::fgetc(tty)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (haveTermios)
        tcsetattr(fd, TCSAFLUSH, &old);
    // The Enter that ended the line was not echoed, so the cursor is moved on here.
    std::fprintf(tty, "\n");
    std::fclose(tty);
    return line;
}

// Derives the output from the first input, which must exist. A merged run swaps the extension:
// "scans/page.tif" gives "scans/page.pdf", and "-" gives "stdin.pdf". With one PDF per image the
// result is the folder part, "scans/", or "./" when the input has none.
std::string DefaultOutput(const CommandLineOptions& o)
{
    // Standard input is named as a file "stdin" in the current folder would be.
    const std::string& first = o.inputs.front() == "-" ? std::string(StdinImage::kName) : o.inputs.front();
    const auto slash = first.rfind('/');
    if (o.settings.outputType == static_cast<int>(OutputType::OnePerImage))
        return slash == std::string::npos ? std::string("./") : first.substr(0, slash + 1);
    const auto dot = first.rfind('.');
    // A dot before the last slash belongs to a folder name: "a.b/img" becomes "a.b/img.pdf", not
    // "a.pdf".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return first + ".pdf";
    return first.substr(0, dot) + ".pdf";
}

// --help, --version and the lists, printed instead of a run: the exit status, or nothing when a
// run is asked for.
std::optional<int> PrintRequested(const CommandLineOptions& o)
{
    // The requests are tried in a fixed order and one is served, so --help together with --version
    // prints the help.
    if (o.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    if (o.version) {
        std::printf("pagrim-convert %s\n", PAGRIM_VERSION);
        return kExitOk;
    }
    if (o.listPageSizes) {
        PageSizeCatalog catalog;
        for (int i = 0; i < catalog.GetCount(); ++i)
            std::printf("%s\n", catalog.GetEntry(i).GetDisplayText().c_str());
        return kExitOk;
    }
    if (o.listOcrLanguages) {
        const std::vector<std::string> installed = InstalledOcrLanguages();
        if (installed.empty()) {
            // As --ocr with a language that is not there: nothing can be recognised.
            std::fprintf(stderr, "pagrim-convert: no text recognition language is installed in %s; "
                                 "tesseract-ocr-eng gives English\n", TessdataFolder().c_str());
            return kExitUsage;
        }
        for (const std::string& code : installed)
            std::printf("%s\n", code.c_str());
        return kExitOk;
    }
    return std::nullopt;
}

// Whether every recognition language asked for is installed; says which is not.
bool OcrLanguagesInstalled(const ConvertSettings& s)
{
    if (s.ocr != 1)
        return true;
    const std::string refused = CheckOcrLanguages(s.ocrLanguages, InstalledOcrLanguages());
    if (refused.empty())
        return true;
    std::fprintf(stderr, "pagrim-convert: %s\n", refused.c_str());
    return false;
}

// Gives the --page-size choice its size from the catalogue, and the settings its entry there;
// false, with the known names printed, when the catalogue has no such name.
bool ResolvePageSize(CommandLineOptions& o)
{
    PageSizeCatalog catalog;
    const int index = catalog.Find(o.pageSize->name);
    if (index < 0) {
        std::string names;
        for (int i = 0; i < catalog.GetCount(); ++i)
            names += (i ? ", " : "") + catalog.GetEntry(i).name;
        std::fprintf(stderr, "pagrim-convert: unknown page size \"%s\"; known sizes: %s\n",
                     o.pageSize->name.c_str(), names.c_str());
        return false;
    }
    // As the window chooses an entry of its list.
    RunOptions chosen;
    // Needs o.pageSize to be set, which RunCommandLine checks. ChoosePageSize works on the
    // settings directly and leaves the size in chosen, from where it replaces the name-only choice
    // made while parsing.
    ChoosePageSize(catalog, index, o.settings, chosen);
    o.pageSize = chosen.pageSize;
    return true;
}

// One password into `out`: the first line of `file`, or asked on the terminal when no file is
// named. False, with the reason printed, when it cannot be had.
bool ObtainPassword(const std::string& file, const char* prompt, const char* which, std::string& out)
{
    // Nothing is not the same as empty here: an empty password is a value and goes on to
    // CheckPassword, while a missing terminal or a file that cannot be opened fails.
    std::optional<std::string> value =
        file.empty() ? AskPassword(prompt) : ReadFirstLine(file);
    if (!value) {
        // The word in which is used in the text and in the option name: "user" gives
        // --user-password-file. For a file the reason is errno as the failed fopen left it, so no
        // call that may change errno belongs in between.
        const std::string why =
            file.empty() ? std::string("no terminal to ask for the ") + which +
                               " password; give it with --" + which + "-password-file FILE"
                         : "cannot read the password file " + file + ": " + std::strerror(errno);
        std::fprintf(stderr, "pagrim-convert: %s\n", why.c_str());
        return false;
    }
    out = *value;
    return true;
}

// The user and owner passwords of an encrypted output, each fit for the chosen encryption;
// false, with the reason printed, otherwise.
bool ObtainPasswords(CommandLineOptions& o)
{
    ConvertSettings& s = o.settings;
    if (o.userPasswordFile == "-" && o.ownerPasswordFile == "-") {
        std::fprintf(stderr, "pagrim-convert: only one password can come from standard input\n");
        return false;
    }
    // The user password comes first, and a failure there ends the step before the owner password
    // is asked for.
    if (!ObtainPassword(o.userPasswordFile, "User password: ", "user", s.userPassword) ||
        !ObtainPassword(o.ownerPasswordFile, "Owner password: ", "owner", s.ownerPassword))
        return false;
    // What fits depends on the encryption, so both passwords are held against encryptLevel, which
    // --encrypt has set by now.
    for (const std::string* p : {&s.userPassword, &s.ownerPassword}) {
        const std::string problem = CheckPassword(*p, s.encryptLevel);
        if (!problem.empty()) {
            std::fprintf(stderr, "pagrim-convert: %s\n", problem.c_str());
            return false;
        }
    }
    return true;
}

// Ctrl-C and SIGTERM end the run after the current frame, so the run removes what it was
// writing and its temporary folder. A second signal is not caught.
void CatchCancelSignals()
{
    struct sigaction action {};
    action.sa_handler = &TerminalFrontEnd::RequestCancel;
    // SA_RESETHAND puts the default action back for the signal that arrived, and for that one
    // only: a second Ctrl-C ends the process at once, while a SIGTERM after one Ctrl-C still
    // reaches the handler.
    action.sa_flags = SA_RESETHAND; // no SA_RESTART: a question waiting for input is interrupted
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The conversion, reported on the terminal; the front end is gone when this returns.
// `stdinPath`: the private copy of standard input, shown as "stdin".
RunSummary Convert(CommandLineOptions& o, const std::string& stdinPath)
{
    // The list is the front end's from here: one copy of a long list is enough.
    TerminalFrontEnd frontEnd(std::move(o.inputs), o.overwrite, o.quiet, stderr, isatty(STDERR_FILENO) == 1);
    if (!stdinPath.empty())
        frontEnd.ShowPathAs(stdinPath, StdinImage::kName);
    // o.inputs has been given away by now, so whatever depends on it, such as DefaultOutput, has
    // to come before this function is called.
    ConvertRunState state;
    RunOptions runOptions;
    runOptions.pageSize = o.pageSize;
    return RunConversion(o.settings, state, frontEnd, runOptions);
}

// The exit status of a finished run; a cancelled one says so first.
int ExitStatusOf(const RunSummary& summary)
{
    // The order is by weight: a cancelled run is reported as such whatever its counts say, and an
    // aborted one as failed.
    if (summary.cancelled) {
        const int sig = TerminalFrontEnd::CancelSignal();
        std::fprintf(stderr, "pagrim-convert: cancelled; nothing partial was left behind\n");
        return sig == SIGTERM ? kExitTerminated : kExitInterrupted;
    }
    if (summary.aborted)
        return kExitFailed;
    // One shortfall is enough, however many images were converted: nine good ones and one that
    // failed still give the incomplete status.
    if (summary.failed > 0 || summary.convertFailed > 0 || summary.skipped > 0 ||
        summary.withoutText > 0 || summary.declined || summary.empty)
        return kExitIncomplete;
    return kExitOk;
}

// ---- standard input and output, folders ----

// What standard input and output may carry: one image or one password in, the merged PDF out.
std::string CheckStreams(const CommandLineOptions& o)
{
    // Only the exact text "-" counts, even after "--"; a file of that name has to be given as
    // "./-".
    const auto stdinImages = std::count(o.inputs.begin(), o.inputs.end(), "-");
    if (stdinImages > 1)
        return "standard input (-) can be only one of the images";
    if (stdinImages == 1 && (o.userPasswordFile == "-" || o.ownerPasswordFile == "-"))
        return "standard input cannot carry both an image (-) and a password";
    // The PDFs of --per-image would run together in a single stream.
    if (o.settings.outputPath == "-" &&
        o.settings.outputType == static_cast<int>(OutputType::OnePerImage))
        return "-o - writes one merged PDF to standard output; it cannot take --per-image";
    return {};
}

// Refuses a terminal where a stream of bytes is meant; true when all is well.
bool StreamsAreNotTerminals(const CommandLineOptions& o)
{
    // One problem is reported, the output's before the input's. The check comes before folders are
    // read and passwords asked for, so a refusal comes early.
    const char* problem = nullptr;
    if (o.settings.outputPath == "-" && isatty(STDOUT_FILENO) == 1)
        problem = "will not write a PDF to the terminal; redirect standard output or give -o FILE";
    else if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 0 && isatty(STDIN_FILENO) == 1)
        problem = "the image - is read from standard input, which is the terminal; pipe an image in";
    if (problem)
        std::fprintf(stderr, "pagrim-convert: %s\n", problem);
    return problem == nullptr;
}

// The run with "-" read from standard input and "-o -" written to standard output, each through
// a private file; the exit status. `unreadableFolders`: a named folder was not wholly read.
int ConvertWithStreams(CommandLineOptions& o, bool unreadableFolders)
{
    // Both live until this function returns, because Convert works on their paths and Stream
    // passes the finished PDF on after that.
    std::optional<StdinImage> in;
    std::optional<StdoutPdf> out;
    try {
        // DefaultOutput has run before this, so the output is named after "stdin" and not after
        // the private file that takes the place of "-".
        const auto dash = std::find(o.inputs.begin(), o.inputs.end(), "-");
        if (dash != o.inputs.end()) {
            // The read gets the default file size limit of DecodeLimits and a callback that tells
            // whether a signal has asked for a stop.
            in.emplace(DecodeLimits{}.maxFileBytes, [] { return TerminalFrontEnd::CancelSignal() != 0; });
            *dash = in->path();
        }
        if (o.settings.outputPath == "-") {
            // A reader that goes away is a write error to report, not a silent death.
            std::signal(SIGPIPE, SIG_IGN);
            out.emplace();
            o.settings.outputPath = out->path();
        }
    } catch (const EngineError& e) {
        // A signal during the read leaves no run to report, so an empty summary marked as
        // cancelled takes it through the same message and exit status as a cancelled conversion.
        if (e.code() == EngineError::Code::Cancelled) {
            RunSummary cancelled;
            cancelled.cancelled = true;
            return ExitStatusOf(cancelled);
        }
        std::fprintf(stderr, "pagrim-convert: error: %s\n", e.Describe().c_str());
        return kExitFailed;
    }
    const RunSummary summary = Convert(o, in ? in->path() : std::string());
    int status = ExitStatusOf(summary);
    // Standard output gets no PDF unless one was written and the run was neither cancelled nor
    // aborted. An incomplete run still streams its PDF and keeps its status.
    if (out && summary.written > 0 && !summary.cancelled && !summary.aborted) {
        const std::string error = out->Stream();
        if (!error.empty()) {
            std::fprintf(stderr, "pagrim-convert: error: cannot write the PDF to standard output: %s\n",
                         error.c_str());
            return kExitFailed;
        }
    }
    // Only a full success is lowered; a status that already tells of a failure, a cancel or a gap
    // stays.
    if (status == kExitOk && unreadableFolders)
        status = kExitIncomplete;
    return status;
}

} // namespace

// Works from left to right and applies each option as it comes. The first error ends the parse
// with r.error set; the options are then only partly filled and must not be used for a run.
ParseResult ParseCommandLine(const std::vector<std::string>& args)
{
    ParseResult r;
    CommandLineOptions& o = r.options;
    bool onlyInputs = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is an input, not an option. After "--" everything is an input, so "-- -a.png"
        // names the file -a.png.
        if (onlyInputs || a == "-" || a.empty() || a[0] != '-') {
            o.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyInputs = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::optional<std::string> inlineValue;
        std::string shown = a;
        if (a.rfind("--", 0) == 0) {
            std::string name = a.substr(2);
            // Splits at the first = only: "--title=a=b" gives the name title and the value a=b.
            // shown drops the value, so messages name just the option.
            const auto eq = name.find('=');
            if (eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
                shown = "--" + name;
            }
            spec = FindLong(name);
        } else if (a.size() == 2) {
            spec = FindShort(a[1]);
        } else if (a.size() > 2) {
            // -ofile.pdf, or bundled switches such as -qy
            spec = FindShort(a[1]);
            // The first letter decides: "-oy" is -o with the value y, while "-qy" is two switches.
            if (spec && spec->valueName) {
                inlineValue = a.substr(2);
            } else {
                bool ok = true;
                for (std::size_t k = 1; k < a.size() && ok; ++k) {
                    const OptionSpec* s = FindShort(a[k]);
                    // An option that takes a value cannot stand behind a switch, so "-qo" is
                    // refused as a whole. What apply returns is not looked at, because the table's
                    // short switches return no error text; a new one that can fail would need a
                    // check here.
                    if (!s || s->valueName)
                        ok = false;
                    else
                        s->apply(o, {});
                }
                if (!ok) {
                    r.error = "unknown option " + a;
                    return r;
                }
                continue;
            }
        }
        if (!spec) {
            r.error = "unknown option " + shown;
            return r;
        }
        std::string value;
        if (spec->valueName) {
            // inlineValue may hold an empty text: "--output=" passes on "" and does not reach for
            // the next argument.
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // The next argument is taken even when it begins with -, which "-o -" needs.
                // Stepping i keeps it from being parsed again as an argument of its own.
                value = args[++i];
            } else {
                r.error = shown + " needs a value (" + spec->valueName + ")";
                return r;
            }
        } else if (inlineValue) {
            r.error = shown + " takes no value";
            return r;
        }
        const std::string err = spec->apply(o, value);
        if (!err.empty()) {
            r.error = err;
            return r;
        }
    }
    // The requests that only print need no image. A run needs at least one argument here, and
    // RunCommandLine looks again once folders are expanded.
    if (!o.help && !o.version && !o.listPageSizes && !o.listOcrLanguages && o.inputs.empty())
        r.error = "no input image given";
    else if (r.error.empty())
        r.error = CheckStreams(o);
    return r;
}

std::string UsageText()
{
    std::string text =
        "Usage: pagrim-convert [OPTIONS] IMAGE...\n"
        "Converts images (JPEG, PNG, TIFF, GIF, BMP, PCX, PNM, TGA, JPEG 2000, WebP, HEIF/HEIC,\n"
        "AVIF, JPEG XL) into PDF:\n"
        "one merged PDF with a page and a bookmark per image frame, or one PDF per frame.\n"
        "An IMAGE may be a folder: its images in natural name order (img2 before img10),\n"
        "other files skipped with a note; or -: one image read from standard input, called\n"
        "\"stdin\". -- ends the options, so a name may begin with -.\n\n"
        "Options:\n";
    for (const OptionSpec& o : Options()) {
        std::string left = "  ";
        left += o.shortName ? std::string("-") + o.shortName + ", " : std::string("    ");
        left += "--";
        left += o.longName;
        if (o.valueName) {
            left += " ";
            left += o.valueName;
        }
        // The help starts after 34 characters. "  -o, --output PATH" has 19 and is padded; "
        // --header-align left|center|right" has 38, so its help goes on the next line, indented by
        // 34.
        if (left.size() < 34)
            left.resize(34, ' ');
        else
            left += "\n" + std::string(34, ' ');
        text += left + o.help + "\n";
    }
    text +=
        "\nExit status: 0 all inputs converted; 1 an input failed to load, a folder could not\n"
        "be read, an output was skipped or a page's text could not be recognised; 2 usage\n"
        "error (a text recognition language that is not installed included); 3 the run\n"
        "failed (with -o -: standard output could not take the PDF); 130/143 cancelled by\n"
        "SIGINT/SIGTERM.\n";
    return text;
}

int RunCommandLine(int argc, char** argv)
{
    ParseResult parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pagrim-convert: %s\nTry 'pagrim-convert --help'.\n", parsed.error.c_str());
        return kExitUsage;
    }
    CommandLineOptions& o = parsed.options;
    if (const std::optional<int> status = PrintRequested(o))
        return *status;
    // What can refuse the run early is asked before folders are read. The || chain stops at the
    // first refusal, which has already printed its reason, and the page size is resolved only when
    // a name was given.
    if (!OcrLanguagesInstalled(o.settings) || (o.pageSize && !ResolvePageSize(o)) ||
        !StreamsAreNotTerminals(o))
        return kExitUsage;

    FolderInputs expanded = ExpandFolderInputs(o.inputs, o.recursive, o.quiet, stderr);
    o.inputs = std::move(expanded.inputs);
    // Parsing made sure of one argument, but expanding a folder may leave no image. DefaultOutput
    // takes the first input and must not meet an empty list.
    if (o.inputs.empty()) {
        std::fprintf(stderr, "pagrim-convert: no image to convert\n");
        return kExitIncomplete;
    }

    ConvertSettings& s = o.settings;
    // Done after the expansion, so the first image names the output and not the folder argument:
    // when that image is scans/img1.png, a merged run writes scans/img1.pdf.
    if (s.outputPath.empty())
        s.outputPath = DefaultOutput(o);
    // With --per-image the path is a folder, "/" or not; the run makes it when it is missing.

    if (s.encrypt == 1 && !ObtainPasswords(o))
        return kExitUsage;
    // From here on a first signal only records the wish to stop, so long work that follows has to
    // ask for it, as reading standard input does through CancelSignal.
    CatchCancelSignals();
    return ConvertWithStreams(o, expanded.unreadable);
}

} // namespace pagrim
