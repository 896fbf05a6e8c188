#include "convert/ConversionRun.h"

#include "Clock.h"
#include "EngineError.h"
#include "convert/FramePipeline.h"
#include "convert/RunFrontEnd.h"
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

bool PathExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularOrLink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Deletes a file only, never a folder.
bool DeleteFile(const std::string& path)
{
    return IsRegularOrLink(path) && ::unlink(path.c_str()) == 0;
}

// The output being written when a run fails or is cancelled: removed, never left partial.
class PendingOutput {
public:
    void Begin(const std::string& path) { m_path = path; }
    void Done() { m_path.clear(); }
    ~PendingOutput()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

private:
    std::string m_path;
};

struct Cancelled {};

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
    // Start of either run; false when the settings are refused (already reported).
    bool Start();
    // Makes the rows from `row` on known to the pipeline, a few ahead, so their frames are
    // prepared while earlier pages are written.
    void RegisterRows(FramePipeline& pipeline, int row);
    std::unique_ptr<FramePipeline> MakePipeline() const;
    void CheckCancel()
    {
        if (m_frontEnd.CancelRequested())
            throw Cancelled{};
    }
    void Fail(const std::string& message)
    {
        m_summary.aborted = true;
        m_summary.error = message;
        m_frontEnd.ShowError(message);
    }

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
    return std::make_unique<FramePipeline>(m_temp->path(), workers, workers + 1);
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
    try {
        m_temp = std::make_unique<PrivateTempFolder>(m_options.tempParent);
    } catch (const EngineError& e) {
        Fail(e.Describe());
        return false;
    }
    return true;
}

RunSummary Run::Merge()
{
    if (!Start())
        return m_summary;
    const std::string& output = m_settings.outputPath;
    if (PathExists(output)) {
        if (!m_frontEnd.AskYesNo(Format("File %s exists, overwrite?", output))) {
            m_summary.declined = true;
            return m_summary;
        }
        if (!DeleteFile(output)) {
            m_frontEnd.ShowMessage(Format("File %s can not be overwrite.", output));
            m_summary.declined = true;
            return m_summary;
        }
    }
    const bool encrypt = m_settings.encrypt == 1;
    // The unencrypted first pass of an encrypted merge stays inside the private folder.
    const std::string documentPath = encrypt ? m_temp->path() + "intermediate.pdf" : output;
    PendingOutput pending;
    try {
        PdfDocumentWriter writer(m_clock);
        pending.Begin(documentPath);
        writer.Open(documentPath, true);
        const auto pipeline = MakePipeline();
        for (int row = 0; row < m_frontEnd.RowCount(); ++row) {
            CheckCancel();
            RegisterRows(*pipeline, row);
            const std::string imagePath = m_frontEnd.RowPath(row);
            m_state.currentFileName = NamePart(imagePath);
            const PreparedFrame first = pipeline->Take(row, 0);
            if (!first.loaded) {
                m_frontEnd.SetRowState(row, kStateLoadFailed);
                ++m_summary.failed;
                continue;
            }
            m_frontEnd.SetRowState(row, kStateSucceeded);
            ++m_summary.loaded;
            const int frames = first.frameCount;
            for (int f = 0; f < frames; ++f) {
                if (f > 0)
                    CheckCancel();
                m_frontEnd.FrameStarted(row, f, frames);
                const PreparedFrame frame = f == 0 ? first : pipeline->Take(row, f);
                if (!frame.hasJpeg)
                    continue;
                const int page = writer.AddImagePage(frame.jpegPath, m_settings, m_state, m_namedBox);
                ::unlink(frame.jpegPath.c_str()); // its bytes are in the PDF now
                ++m_state.pageNumber;
                ++m_summary.pages;
                writer.AddBookmark(m_state.currentFileName, f, page);
            }
        }
        writer.WriteInformation(m_settings);
        writer.Close();
        if (encrypt) {
            pending.Begin(output);
            EncryptPdfFile(documentPath, output, m_settings);
            m_state.intermediatePath = documentPath;
        }
        pending.Done();
    } catch (const EngineError& e) {
        m_state.pageNumber = 1;
        Fail(e.Describe());
        return m_summary;
    } catch (const Cancelled&) {
        m_state.pageNumber = 1;
        m_summary.cancelled = true;
        return m_summary;
    } catch (const std::exception& e) {
        m_state.pageNumber = 1;
        Fail(output + ": " + e.what());
        return m_summary;
    }
    if (m_frontEnd.AskYesNo(kQuestionOpenFile))
        m_frontEnd.OpenFile(output);
    m_state.pageNumber = 1;
    return m_summary;
}

RunSummary Run::PerImage()
{
    if (!Start())
        return m_summary;
    PendingOutput pending;
    try {
        const auto pipeline = MakePipeline();
        for (int row = 0; row < m_frontEnd.RowCount(); ++row) {
            CheckCancel();
            RegisterRows(*pipeline, row);
            const std::string imagePath = m_frontEnd.RowPath(row);
            const PreparedFrame first = pipeline->Take(row, 0);
            if (!first.loaded) {
                m_frontEnd.SetRowState(row, kStateLoadFailed);
                ++m_summary.failed;
                continue;
            }
            m_state.currentFileName = NamePart(imagePath);
            m_frontEnd.SetRowState(row, kStateSucceeded);
            ++m_summary.loaded;
            const int frames = first.frameCount;
            const std::string base = BaseName(imagePath);
            for (int f = 0; f < frames; ++f) {
                if (f > 0)
                    CheckCancel();
                m_frontEnd.FrameStarted(row, f, frames);
                const PreparedFrame frame = f == 0 ? first : pipeline->Take(row, f);
                std::string output = m_settings.outputPath + base;
                if (f != 0)
                    output += "_" + std::to_string(f);
                output += ".pdf";
                if (PathExists(output)) {
                    bool skip = !m_frontEnd.AskYesNo(Format("File %s exists, overwrite?", output));
                    if (!skip && !DeleteFile(output)) {
                        m_frontEnd.ShowMessage(Format("File %s can not be overwrite.", output));
                        skip = true;
                    }
                    if (skip) {
                        ++m_summary.skipped;
                        ::unlink(frame.jpegPath.c_str());
                        continue;
                    }
                }
                PdfDocumentWriter writer(m_clock);
                pending.Begin(output);
                writer.Open(output, false);
                if (frame.hasJpeg) {
                    writer.AddImagePage(frame.jpegPath, m_settings, m_state, m_namedBox);
                    ::unlink(frame.jpegPath.c_str());
                    ++m_summary.pages;
                }
                writer.WriteInformation(m_settings);
                writer.Close();
                pending.Done();
            }
        }
    } catch (const EngineError& e) {
        Fail(e.Describe());
        return m_summary;
    } catch (const Cancelled&) {
        m_summary.cancelled = true;
        return m_summary;
    } catch (const std::exception& e) {
        Fail(m_settings.outputPath + ": " + e.what());
        return m_summary;
    }
    if (m_frontEnd.AskYesNo(kQuestionOpenFolder))
        m_frontEnd.OpenFolder(m_settings.outputPath);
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
    if (settings.encrypt == 1 && settings.outputType == static_cast<int>(OutputType::MergeIntoOne))
        for (const std::string* password : {&settings.userPassword, &settings.ownerPassword}) {
            const std::string problem = CheckPassword(*password);
            if (!problem.empty())
                return problem;
        }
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
