/*
 * Shows a conversion run's progress, results and questions on a terminal. The run calls in with
 * row numbers counted from 0, which index the inputs and are printed from 1. On a live terminal
 * FrameStarted leaves an unfinished line that later calls overwrite, so whatever prints a full
 * line calls ClearLine first. Cancelling goes the other way: a signal handler stores its number,
 * and the run picks it up through CancelRequested.
 */
#include "TerminalFrontEnd.h"

#include "convert/ConversionRun.h"

#include <csignal>
#include <unistd.h>

namespace pagrim {

namespace {
// A signal handler may safely write only a few kinds of object, this type among them. It is shared
// by all instances, and nothing here sets it back to 0.
volatile std::sig_atomic_t g_cancelSignal = 0;
}

void TerminalFrontEnd::RequestCancel(int signalNumber)
{
    g_cancelSignal = signalNumber;
}

int TerminalFrontEnd::CancelSignal()
{
    return g_cancelSignal;
}

bool TerminalFrontEnd::CancelRequested()
{
    return g_cancelSignal != 0;
}

TerminalFrontEnd::~TerminalFrontEnd()
{
    // Leaves no stale progress text in front of whatever is printed next.
    ClearLine();
}

void TerminalFrontEnd::ClearLine()
{
    // Without a progress line nothing is sent, so a redirected stream gets no escape codes.
    if (m_lineShown) {
        std::fputs("\r\x1b[K", m_err);
        std::fflush(m_err);
        m_lineShown = false;
    }
}

int TerminalFrontEnd::RowQuarterTurns(int row)
{
    // `m_turns` may be shorter than the inputs or empty; a row without an entry is not turned.
    return row >= 0 && static_cast<std::size_t>(row) < m_turns.size() ? m_turns[static_cast<std::size_t>(row)] : 0;
}

void TerminalFrontEnd::ShowPathAs(const std::string& path, const std::string& shown)
{
    m_aliasPath = path;
    m_aliasShown = shown;
}

std::string TerminalFrontEnd::Shown(std::string text) const
{
    // An empty search string matches everywhere, so the loop below would never end.
    if (m_aliasPath.empty())
        return text;
    // The search resumes behind the inserted text, so a `shown` that contains the path is not
    // replaced again.
    for (std::size_t at = text.find(m_aliasPath); at != std::string::npos;
         at = text.find(m_aliasPath, at + m_aliasShown.size()))
        text.replace(at, m_aliasPath.size(), m_aliasShown);
    return text;
}

void TerminalFrontEnd::FrameStarted(int row, int frame, int frameCount)
{
    if (!m_live || m_quiet)
        return;
    // The alias must be applied before the folder part is cut off, since it matches the full path.
    std::string name = Shown(RowPath(row));
    const auto slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Frame 1 of 3 in row 0 of two inputs gives "[1/2] a.tif (frame 2 of 3)".
    if (frameCount > 1)
        name += " (frame " + std::to_string(frame + 1) + " of " + std::to_string(frameCount) + ")";
    std::fprintf(m_err, "\r\x1b[K[%d/%d] %s", row + 1, RowCount(), name.c_str());
    std::fflush(m_err);
    m_lineShown = true;
}

TerminalFrontEnd::TerminalFrontEnd(std::vector<std::string> inputs, bool overwrite, bool quiet,
                                   std::FILE* err, bool live)
    : m_inputs(std::move(inputs)), m_overwrite(overwrite), m_quiet(quiet), m_err(err),
      m_live(live)
{
}

int TerminalFrontEnd::RowCount()
{
    return static_cast<int>(m_inputs.size());
}

std::string TerminalFrontEnd::RowPath(int row)
{
    return m_inputs.at(static_cast<std::size_t>(row));
}

void TerminalFrontEnd::SetRowState(int row, const std::string& text)
{
    if (text.empty()) // the run clears the cells it will fill; nothing to print
        return;
    if (m_quiet && text == kStateSucceeded)
        return;
    // On a live terminal only failures stay on screen; progress shows the rest.
    if (m_live && text == kStateSucceeded)
        return;
    ClearLine();
    std::fprintf(m_err, "[%d/%d] %s: %s\n", row + 1, RowCount(), Shown(RowPath(row)).c_str(),
                 Shown(text).c_str());
    std::fflush(m_err);
}

void TerminalFrontEnd::SetRowFailure(int row, const std::string& text, const std::string& reason)
{
    // With a reason added, the text no longer equals kStateSucceeded, so it is printed even when
    // quiet.
    SetRowState(row, reason.empty() ? text : text + ": " + reason);
}

bool TerminalFrontEnd::AskYesNo(const std::string& text)
{
    // The closing questions offer to show the result; a command line just ends.
    if (text == kQuestionOpenFile || text == kQuestionOpenFolder)
        return false;
    // Comes after the closing questions, so --overwrite does not answer those with Yes.
    if (m_overwrite)
        return true;
    ClearLine();
    // The terminal is opened directly because standard input may be carrying the image.
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty || !isatty(fileno(tty))) {
        if (tty)
            std::fclose(tty);
        ++m_unanswered;
        std::fprintf(m_err, "%s No (no terminal to ask; use --overwrite)\n", text.c_str());
        return false;
    }
    bool yes = false;
    for (;;) {
        std::fprintf(tty, "%s [y/N] ", text.c_str());
        // The prompt has no newline, and C requires a flush between writing to a stream and
        // reading from it.
        std::fflush(tty);
        char line[64];
        // End of input or a read error counts as No.
        if (!std::fgets(line, sizeof line, tty))
            break;
        // Only the first character counts: "yes" is Yes, a bare Enter is No, and "maybe" asks
        // again.
        const char c = line[0];
        if (c == 'y' || c == 'Y') {
            yes = true;
            break;
        }
        if (c == 'n' || c == 'N' || c == '\n')
            break;
    }
    std::fclose(tty);
    return yes;
}

void TerminalFrontEnd::ShowMessage(const std::string& text)
{
    ClearLine();
    std::fprintf(m_err, "%s\n", Shown(text).c_str());
}

void TerminalFrontEnd::ShowError(const std::string& text)
{
    ClearLine();
    std::fprintf(m_err, "pagrim-convert: error: %s\n", Shown(text).c_str());
}

} // namespace pagrim
