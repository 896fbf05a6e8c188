#include "convert/ConversionRun.h"

#include "Clock.h"
#include "EngineError.h"
#include "convert/FramePipeline.h"
#include "convert/RunFrontEnd.h"
#include "OutputFile.h"
#include "ocr/OcrLanguages.h"
#include "ocr/PageStraightener.h"
#include "pdf/EncryptPdfFile.h"
#include "pdf/PdfDocumentWriter.h"
#include "settings/PageSizeCatalog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pagrim {

namespace {

// Rows whose files the workers may open before the run reaches them.
constexpr int kRowsAhead = 4;

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    std::string::size_type pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
    return text;
}

std::string Format(const char* pattern, const std::string& path)
{
    return Replace(pattern, "%s", path);
}

// The run's own folder for its temporary files: made with mode 0700 under $TMPDIR (or /tmp)
// and removed with everything in it on every way out of the run, so no file of an earlier run
// or of another user can be taken for one of ours.
class PrivateTempFolder {
public:
    explicit PrivateTempFolder(const std::string& parentOverride)
    {
        std::string parent = parentOverride;
        if (parent.empty()) {
            const char* env = std::getenv("TMPDIR");
            parent = (env && *env) ? env : "/tmp";
        }
        while (parent.size() > 1 && parent.back() == '/')
            parent.pop_back();
        std::string pattern = parent + "/pagrim-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw EngineError(EngineError::Code::TempFolder, parent,
                              std::string("cannot make a temporary folder: ") + std::strerror(errno));
        m_path = pattern + "/";
    }
    ~PrivateTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // Ends with "/".
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Why a frame did not become a page.
std::string FrameError(const PreparedFrame& frame)
{
    if (!frame.error.empty())
        return frame.error;
    return frame.loaded ? "the image could not be encoded" : "the frame cannot be read";
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// What a new file may take the place of: a file or a link, never a folder.
bool IsReplaceable(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Makes `folder` and its parents as needed; a folder that is there already is fine.
void MakeFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A file in the way gives "File exists", which reads as if all were well.
    if (ec == std::errc::file_exists || (!ec && !std::filesystem::is_directory(folder, ec)))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        throw EngineError(EngineError::Code::CreateFile, folder,
                          "cannot create the folder: " + ec.message());
}

class Run {
public:
    Run(ConvertSettings& settings, ConvertRunState& state, RunFrontEnd& frontEnd,
        const RunOptions& options)
        : m_settings(settings), m_state(state), m_frontEnd(frontEnd), m_options(options),
          m_clock(options.clock ? *options.clock : m_systemClock)
    {
    }

    RunSummary Merge();
    RunSummary PerImage();

private:
    // Start of either run; false when the settings are refused (already reported). Once it
    // returns true, every State cell has been cleared.
    bool Start();
    // Makes the rows from `row` on known to the pipeline, a few ahead, so their frames are
    // prepared while earlier pages are written.
    void RegisterRows(FramePipeline& pipeline, int row);
    std::unique_ptr<FramePipeline> MakePipeline() const;
    void CheckCancel()
    {
        if (m_frontEnd.CancelRequested())
            throw EngineError(EngineError::Code::Cancelled, {}, "cancelled");
    }
    // Asked by the output file just before it takes its name.
    std::function<bool()> CancelCheck()
    {
        return [this] { return m_frontEnd.CancelRequested(); };
    }
    // The stamp fields of the page being made.
    StampContext Stamp() const { return {m_state.currentFileName, m_state.pageNumber}; }
    // A file that could not be read: its State cell, with the reason.
    void LoadFailed(int row, const PreparedFrame& first);
    void Fail(const std::string& message)
    {
        m_summary.aborted = true;
        m_summary.error = message;
        m_frontEnd.ShowError(message);
    }
    // The row has been read: "succeeded" now, as before any of its pages is made.
    void RowLoaded(int row);
    // A frame that was read but did not become a page.
    void FrameFailed(int row, int frame, const std::string& reason);
    // What a row's frames came to.
    struct RowOutcome {
        bool frameFailed = false;
        bool frameSkipped = false;
        bool withoutText = false;
        std::string reason; // the first failed frame's, or why the text was lost
    };
    // The outcome of a row once all its frames are done; "succeeded" stays unless a frame
    // failed or was skipped, or a page lost its text.
    void RowDone(int row, const RowOutcome& outcome);
    // The loop both runs share: every row in list order and its frames in order, with their
    // State cells, failures and counts. `makePage(row, frame, prepared)` puts the frame on a page
    // and returns false when it was not wanted (a No to overwriting its file).
    // `filePerFrame`: each row's outputs are complete when its frames are done.
    template <typename MakePage>
    void EachFrame(FramePipeline& pipeline, bool filePerFrame, MakePage makePage);
    // A failure or a cancel that ended the run while `output` was written: the State cells of
    // rows whose output is not there, and the reason.
    void Ended(const std::exception& failure, const std::string& output);
    // A frame was taken: a cancel that stopped the waiting for it ends the run.
    void Taken(const PreparedFrame& frame);
    // The end of a run that wrote its output: the closing messages, and the offer to open it
    // unless Cancel was pressed after the output had taken its name.
    void Finish(const char* question, const std::string& path, bool folder);
    // A page was written without its text: counted, and listed with the reason.
    void TextLost(int row, int frame, const std::string& reason);
    // "name" or "name (frame n)", for the closing message's lists.
    std::string FrameLine(int row, int frame);
    // After a failure or a cancel: rows that said "succeeded" (or "Convert failed") for an
    // output that is not there get `state`.
    void MarkUnwritten(const char* state);
    // One message listing the frames that did not become pages, headed by `lead`.
    void ReportFailedFrames(const std::string& lead);
    // The closing question and, on Yes, the shell action; tells when nothing could open it.
    void OfferToOpen(const char* question, const std::string& path, bool folder);
    // The overwrite question for an existing `output`; false when it must not be written
    // (No, or a folder of that name). Sets `replace` when the file may be replaced.
    bool MayWrite(const std::string& output, bool& replace);
    // Writes one document from the frames `add` puts in it, at `output` (encrypted when the
    // settings say so). Returns false, writing nothing, when it got no page.
    template <typename AddPages>
    bool WriteDocument(const std::string& output, bool withBookmarks, bool replace, AddPages add);

    ConvertSettings& m_settings;
    ConvertRunState& m_state;
    RunFrontEnd& m_frontEnd;
    const RunOptions& m_options;
    SystemClock m_systemClock;
    const Clock& m_clock;
    std::optional<PageBox> m_namedBox;
    std::unique_ptr<PrivateTempFolder> m_temp;
    RunSummary m_summary;
    int m_registeredUpTo = -1;
    // Rows whose State cell says their output is (or will be) written, until it is.
    std::vector<int> m_pendingRows;
    // "name (frame n): reason" for frames that did not become pages.
    std::vector<std::string> m_failedFrames;
    std::vector<std::string> m_textLost;
    std::vector<std::string> m_turned; // pages turned upright
    std::vector<std::string> m_notCompact; // compact mode: pages written as the default mode's
    // Rows that said "Load file failed" or "Convert failed".
    int m_failedRows = 0;
};

void Run::RegisterRows(FramePipeline& pipeline, int row)
{
    const int last = std::min(m_frontEnd.RowCount() - 1, row + kRowsAhead);
    for (int r = std::max(row, m_registeredUpTo + 1); r <= last; ++r)
        pipeline.SetRowPath(r, m_frontEnd.RowPath(r));
    m_registeredUpTo = std::max(m_registeredUpTo, last);
}

std::unique_ptr<FramePipeline> Run::MakePipeline() const
{
    const int workers =
        m_options.prepareThreads > 0 ? m_options.prepareThreads : FramePipeline::DefaultWorkers();
    std::optional<FrameRecognition> recognition;
    if (m_settings.ocr == 1 || m_settings.rotatePages == 1 || m_settings.deskew == 1) {
        const ConvertSettings& settings = m_settings;
        recognition = FrameRecognition{
            settings.ocr == 1 ? settings.ocrLanguages : std::string(),
            settings.rotatePages == 1,
            settings.deskew == 1,
            [settings](const Resolution& stated) { return RecognitionResolution(settings, stated); },
            [this] { return m_frontEnd.CancelRequested(); }};
    }
    return std::make_unique<FramePipeline>(
        m_temp->path(), workers, workers + 1,
        EncodingOf(m_settings), std::move(recognition));
}

bool Run::Start()
{
    m_state.pageNumber = 1;
    m_namedBox.reset();
    if (m_settings.pageSizeIndex >= 1) {
        std::string name;
        std::optional<std::pair<double, double>> shown;
        if (m_options.pageSize) {
            name = m_options.pageSize->name;
            shown = std::make_pair(m_options.pageSize->widthMm, m_options.pageSize->heightMm);
        } else {
            // Only the item's text is known: its name is the text before the first blank.
            name = m_settings.pageSizeLabel;
            name.erase(0, name.find_first_not_of(" \t\r\n"));
            name = name.substr(0, name.find(' '));
        }
        double w = 0;
        double h = 0;
        bool found = false;
        if (m_options.lookupPageSize) {
            found = m_options.lookupPageSize(name, w, h);
        } else {
            PageSizeCatalog catalog;
            found = catalog.Lookup(name, w, h);
        }
        if (!found && shown) {
            w = shown->first;
            h = shown->second;
            found = true;
        }
        if (!found) {
            Fail("The page size \"" + name + "\" is not known.");
            return false;
        }
        m_namedBox = ResolvePageBox(m_settings, w, h);
    }
    const std::string refused = CheckSettings(m_settings, m_namedBox);
    if (!refused.empty()) {
        Fail(refused);
        return false;
    }
    // Page text without its font would be left out of every page; say so before anything is
    // written instead.
    const bool stamps = !m_settings.headerText.empty() || !m_settings.footerText.empty() ||
                        !m_settings.watermarkText.empty();
    if (stamps && !PdfDocumentWriter::StampFontAvailable()) {
        Fail(kStampFontMissing);
        return false;
    }
    try {
        m_temp = std::make_unique<PrivateTempFolder>(m_options.tempParent);
    } catch (const EngineError& e) {
        Fail(e.Describe());
        return false;
    }
    // Nothing from an earlier run may look like a result of this one.
    for (int row = 0; row < m_frontEnd.RowCount(); ++row)
        m_frontEnd.SetRowState(row, "");
    return true;
}

void Run::RowLoaded(int row)
{
    m_frontEnd.SetRowState(row, kStateSucceeded);
    ++m_summary.loaded;
    m_pendingRows.push_back(row);
}

std::string Run::FrameLine(int row, int frame)
{
    std::string line = NamePart(m_frontEnd.RowPath(row));
    if (frame > 0)
        line += " (frame " + std::to_string(frame + 1) + ")";
    return line;
}

void Run::FrameFailed(int row, int frame, const std::string& reason)
{
    ++m_summary.convertFailed;
    m_failedFrames.push_back(FrameLine(row, frame) + ": " + reason);
}

void Run::TextLost(int row, int frame, const std::string& reason)
{
    ++m_summary.withoutText;
    m_textLost.push_back(FrameLine(row, frame) + ": " + reason);
}

void Run::LoadFailed(int row, const PreparedFrame& first)
{
    m_frontEnd.SetRowFailure(row, kStateLoadFailed,
                             first.error.empty() ? "the file cannot be read" : first.error);
    ++m_summary.failed;
    ++m_failedRows;
}

void Run::RowDone(int row, const RowOutcome& outcome)
{
    if (outcome.frameFailed) {
        m_frontEnd.SetRowFailure(row, kStateConvertFailed, outcome.reason);
        ++m_failedRows;
    } else if (outcome.frameSkipped) {
        m_frontEnd.SetRowState(row, kStateSkipped);
    } else if (outcome.withoutText) {
        m_frontEnd.SetRowFailure(row, kStateNoText, outcome.reason);
    }
}

void Run::Taken(const PreparedFrame& frame)
{
    if (frame.cancelled)
        throw EngineError(EngineError::Code::Cancelled, {}, "cancelled");
}

void Run::Finish(const char* question, const std::string& path, bool folder)
{
    ReportFailedFrames("");
    if (m_frontEnd.CancelRequested()) {
        // Too late to keep what was there: say so rather than let it look cancelled.
        m_summary.completedBeforeCancel = true;
        m_frontEnd.ShowMessage(Format(kMessageCompletedBeforeCancel, path));
        return;
    }
    OfferToOpen(question, path, folder);
}

void Run::MarkUnwritten(const char* state)
{
    for (int row : m_pendingRows)
        if (row < m_frontEnd.RowCount())
            m_frontEnd.SetRowState(row, state);
    m_pendingRows.clear();
}

void Run::ReportFailedFrames(const std::string& lead)
{
    // A long list would not fit a message box; the State column shows every row.
    const auto list = [](const char* heading, const std::vector<std::string>& lines) {
        constexpr std::size_t kShown = 10;
        std::string text = heading;
        for (std::size_t i = 0; i < lines.size() && i < kShown; ++i)
            text += "\n" + lines[i];
        if (lines.size() > kShown)
            text += "\n… and " + std::to_string(lines.size() - kShown) + " more";
        return text;
    };
    std::string text = lead;
    if (m_failedRows > 0) {
        const int rows = m_frontEnd.RowCount();
        text += (text.empty() ? "" : "\n\n") + std::to_string(m_failedRows) + " of " +
                std::to_string(rows) + (rows == 1 ? " file" : " files") + " could not be converted.";
    }
    const std::string turned = std::string(kMessageTurnedUpright) + " " +
                               std::to_string(m_turned.size()) +
                               (m_turned.size() == 1 ? " page" : " pages");
    for (const auto& [heading, lines] : {std::pair{kMessageFramesFailed, &m_failedFrames},
                                         std::pair{kMessagePagesWithoutText, &m_textLost},
                                         std::pair{kMessageNotCompact, &m_notCompact},
                                         std::pair{turned.c_str(), &m_turned}}) {
        if (lines->empty())
            continue;
        text += (text.empty() ? "" : "\n\n") + list(heading, *lines);
    }
    if (!text.empty())
        m_frontEnd.ShowMessage(text);
}

void Run::OfferToOpen(const char* question, const std::string& path, bool folder)
{
    if (!m_frontEnd.AskYesNo(question))
        return;
    const bool opened = folder ? m_frontEnd.OpenFolder(path) : m_frontEnd.OpenFile(path);
    if (!opened)
        m_frontEnd.ShowMessage(Format(kMessageCannotOpen, path));
}

bool Run::MayWrite(const std::string& output, bool& replace)
{
    replace = false;
    if (!PathExists(output))
        return true;
    if (!m_frontEnd.AskYesNo(Format("File %s exists, overwrite?", output)))
        return false;
    // The new file takes the old one's place only once it is complete; a folder cannot be
    // replaced by a file.
    if (!IsReplaceable(output)) {
        m_frontEnd.ShowMessage(Format("File %s can not be overwrite.", output));
        return false;
    }
    replace = true;
    return true;
}

template <typename AddPages>
bool Run::WriteDocument(const std::string& output, bool withBookmarks, bool replace, AddPages add)
{
    const bool encrypt = m_settings.encrypt == 1;
    // The unencrypted first pass of an encrypted document stays inside the private folder.
    const std::string documentPath = encrypt ? m_temp->path() + "intermediate.pdf" : output;
    {
        PdfDocumentWriter writer(m_clock);
        writer.Open(documentPath, withBookmarks, encrypt);
        add(writer);
        if (writer.PageCount() == 0)
            return false; // the writer removes what it wrote
        writer.WriteInformation(m_settings);
        // The first pass of an encrypted document takes no name the user sees.
        writer.Close(replace, encrypt ? std::function<bool()>() : CancelCheck());
    }
    if (encrypt) {
        struct RemoveFirstPass {
            const std::string& path;
            ~RemoveFirstPass() { ::unlink(path.c_str()); }
        } removeFirstPass{documentPath};
        CheckCancel();
        EncryptPdfFile(documentPath, output, m_settings, replace, CancelCheck());
    }
    ++m_summary.written;
    return true;
}

template <typename MakePage>
void Run::EachFrame(FramePipeline& pipeline, bool filePerFrame, MakePage makePage)
{
    for (int row = 0; row < m_frontEnd.RowCount(); ++row) {
        CheckCancel();
        RegisterRows(pipeline, row);
        m_state.currentFileName = NamePart(m_frontEnd.RowPath(row));
        const PreparedFrame first = pipeline.Take(row, 0);
        Taken(first);
        if (!first.loaded) {
            LoadFailed(row, first);
            continue;
        }
        RowLoaded(row);
        RowOutcome outcome;
        const int frames = first.frameCount;
        for (int f = 0; f < frames; ++f) {
            if (f > 0)
                CheckCancel();
            m_frontEnd.FrameStarted(row, f, frames);
            const PreparedFrame frame = f == 0 ? first : pipeline.Take(row, f);
            Taken(frame);
            if (!frame.hasImage) {
                // No page, and with a file a frame no file rather than a PDF without a page.
                const std::string why = FrameError(frame);
                FrameFailed(row, f, why);
                if (!outcome.frameFailed)
                    outcome.reason = why;
                outcome.frameFailed = true;
                continue;
            }
            const bool made = makePage(row, f, frame);
            if (!frame.image.path.empty())
                ::unlink(frame.image.path.c_str()); // its bytes are in the PDF now, or unwanted
            if (!made) {
                ++m_summary.skipped;
                outcome.frameSkipped = true;
                continue;
            }
            ++m_summary.pages;
            if (!frame.notCompact.empty())
                m_notCompact.push_back(FrameLine(row, f) + ": " + frame.notCompact);
            if (frame.quarterTurns != 0) {
                ++m_summary.turned;
                m_turned.push_back(FrameLine(row, f));
            }
            if (frame.textFailed) {
                if (!outcome.withoutText && !outcome.frameFailed)
                    outcome.reason = frame.textError;
                outcome.withoutText = true;
                TextLost(row, f, frame.textError);
            }
        }
        RowDone(row, outcome);
        // Its files are written; a later failure does not concern them.
        if (filePerFrame)
            m_pendingRows.clear();
    }
}

void Run::Ended(const std::exception& failure, const std::string& output)
{
    m_state.pageNumber = 1;
    const auto* engine = dynamic_cast<const EngineError*>(&failure);
    if (engine && engine->code() == EngineError::Code::Cancelled) {
        MarkUnwritten(kStateCancelled);
        m_summary.cancelled = true;
        return;
    }
    MarkUnwritten(kStateWriteFailed);
    Fail(engine ? engine->Describe() : output + ": " + failure.what());
}

RunSummary Run::Merge()
{
    if (!Start())
        return m_summary;
    const std::string& output = m_settings.outputPath;
    bool replace = false;
    if (!MayWrite(output, replace)) {
        m_summary.declined = true;
        return m_summary;
    }
    bool wrote = false;
    try {
        // As a run of one PDF per image makes its folder, a merge makes the folders of its file.
        const std::string folder = output.substr(0, output.rfind('/') + 1);
        if (!folder.empty())
            MakeFolder(folder);
        const auto pipeline = MakePipeline();
        wrote = WriteDocument(output, true, replace, [&](PdfDocumentWriter& writer) {
            EachFrame(*pipeline, false, [&](int, int f, const PreparedFrame& frame) {
                const int page = writer.AddImagePage(frame.image, m_settings, Stamp(), m_namedBox);
                ++m_state.pageNumber;
                writer.AddBookmark(m_state.currentFileName, f, page);
                return true;
            });
            // A cancel during the last frame still means no file.
            CheckCancel();
        });
    } catch (const std::exception& e) {
        Ended(e, output);
        return m_summary;
    }
    m_state.pageNumber = 1;
    m_pendingRows.clear();
    if (!wrote) {
        // A PDF without pages is not a document any reader shows; a file that was there stays.
        m_summary.empty = true;
        m_summary.pages = 0;
        ReportFailedFrames(kMessageNoPage);
        return m_summary;
    }
    Finish(kQuestionOpenFile, output, false);
    return m_summary;
}

RunSummary Run::PerImage()
{
    if (!Start())
        return m_summary;
    const std::string folder = OutputFolder(m_settings.outputPath);
    try {
        if (!folder.empty())
            MakeFolder(folder);
        const auto pipeline = MakePipeline();
        EachFrame(*pipeline, true, [&](int row, int f, const PreparedFrame& frame) {
            std::string output = folder + BaseName(m_frontEnd.RowPath(row));
            if (f != 0)
                output += "_" + std::to_string(f);
            output += ".pdf";
            bool replace = false;
            if (!MayWrite(output, replace))
                return false;
            WriteDocument(output, false, replace, [&](PdfDocumentWriter& writer) {
                writer.AddImagePage(frame.image, m_settings, Stamp(), m_namedBox);
            });
            return true;
        });
    } catch (const std::exception& e) {
        Ended(e, folder);
        return m_summary;
    }
    Finish(kQuestionOpenFolder, folder.empty() ? std::string("./") : folder, true);
    return m_summary;
}

} // namespace

std::string CheckSettings(const ConvertSettings& settings, const std::optional<PageBox>& namedBox)
{
    if (!std::isfinite(settings.dpi) || settings.dpi <= 0)
        return "The resolution (DPI) must be a number greater than 0.";
    for (double m : {settings.marginTopMm, settings.marginBottomMm, settings.marginLeftMm,
                     settings.marginRightMm})
        if (!std::isfinite(m))
            return "The page margins must be numbers.";
    if (settings.encrypt == 1)
        for (const std::string* password : {&settings.userPassword, &settings.ownerPassword}) {
            const std::string problem = CheckPassword(*password, settings.encryptLevel);
            if (!problem.empty())
                return problem;
        }
    if (settings.ocr == 1) {
        const std::string refused = CheckOcrLanguages(settings.ocrLanguages, InstalledOcrLanguages());
        if (!refused.empty())
            return refused;
    }
    if (settings.rotatePages == 1 && !OrientationDataInstalled())
        return kMessageNoOrientationData;
    if (!namedBox)
        return {};
    if (!std::isfinite(namedBox->width) || !std::isfinite(namedBox->height) ||
        namedBox->width <= 0 || namedBox->height <= 0)
        return "The page size leaves no room for a page.";
    const double availW =
        namedBox->width - MmToUnits(settings.marginLeftMm + settings.marginRightMm, settings.dpi);
    const double availH =
        namedBox->height - MmToUnits(settings.marginTopMm + settings.marginBottomMm, settings.dpi);
    switch (static_cast<ScaleMode>(settings.scaleMode)) {
    case ScaleMode::FitToPage:
        if (!(availW > 0) || !(availH > 0))
            return "The page margins leave no room for the image.";
        break;
    case ScaleMode::ByFactor:
        if (!std::isfinite(settings.scaleValue) || settings.scaleValue <= 0)
            return "The scale value must be a number greater than 0.";
        break;
    default:
        break;
    }
    return {};
}

int RecognitionResolution(const ConvertSettings& settings, const Resolution& stated)
{
    constexpr double kDefaultDpi = 72;
    double ppi = settings.dpi;
    if (UsesImageResolution(settings))
        ppi = UsableResolution(stated, settings.dpi).y;
    else if (settings.dpi == kDefaultDpi && IsPlausibleResolution(stated))
        ppi = stated.y;
    return std::isfinite(ppi) && ppi > 0 && ppi < 1e6 ? static_cast<int>(std::lround(ppi)) : 0;
}

RunSummary ConvertMerged(ConvertSettings& settings, ConvertRunState& runState,
                         RunFrontEnd& frontEnd, const RunOptions& options)
{
    return Run(settings, runState, frontEnd, options).Merge();
}

RunSummary ConvertPerImage(ConvertSettings& settings, ConvertRunState& runState,
                           RunFrontEnd& frontEnd, const RunOptions& options)
{
    return Run(settings, runState, frontEnd, options).PerImage();
}

std::string OutputFolder(const std::string& outputPath)
{
    if (outputPath.empty() || outputPath.back() == '/')
        return outputPath;
    return outputPath + "/";
}

void ChoosePageSize(const PageSizeCatalog& catalog, int entryIndex, ConvertSettings& settings,
                    RunOptions& options)
{
    if (entryIndex < 0 || entryIndex >= catalog.GetCount()) {
        settings.pageSizeIndex = 0;
        options.pageSize.reset();
        return;
    }
    const PageSizeEntry entry = catalog.GetEntry(entryIndex);
    settings.pageSizeIndex = entryIndex + 1;
    settings.pageSizeLabel = entry.GetDisplayText();
    options.pageSize = PageSizeChoice{entry.name, entry.widthMm, entry.heightMm};
}

RunSummary RunConversion(ConvertSettings& settings, ConvertRunState& runState,
                         RunFrontEnd& frontEnd, const RunOptions& options)
{
    if (settings.outputType == static_cast<int>(OutputType::OnePerImage))
        return ConvertPerImage(settings, runState, frontEnd, options);
    return ConvertMerged(settings, runState, frontEnd, options);
}

std::string NamePart(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string BaseName(const std::string& path)
{
    std::string name = NamePart(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace pagrim
