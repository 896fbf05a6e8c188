#pragma once

#include <string>

namespace pagrim {

// What a conversion run needs from whoever started it: the window, the command line, a test.
// Rows are the input list's entries, counted from 0; the run asks for the count at every step.
class RunFrontEnd {
public:
    virtual ~RunFrontEnd() = default;

    virtual int RowCount() = 0;
    virtual std::string RowPath(int row) = 0;
    // Clockwise quarter turns the user gave a row's pages (negative: counter-clockwise). The
    // run adds them to each frame's orientation, as an EXIF orientation is: no pixel changes.
    virtual int RowQuarterTurns(int row) { return 0; }
    // The "State" cell of a row; an empty text clears it, and the reason shown with it.
    virtual void SetRowState(int row, const std::string& text) = 0;
    // The "State" cell with the reason behind it ("No such file or directory", what the decoder
    // said): the window shows the reason as the cell's tooltip, the command line after the name.
    virtual void SetRowFailure(int row, const std::string& text, const std::string& reason)
    {
        SetRowState(row, text);
    }

    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // A message with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // A failure that ended the run (the text names the file and the reason).
    virtual void ShowError(const std::string& text) = 0;

    // Shows the result in the application the desktop has for it; false when none could.
    virtual bool OpenFile(const std::string& path) = 0;
    virtual bool OpenFolder(const std::string& path) = 0;

    // What to open after a run wrote `path`: a PDF file, or (`folder`) the folder of the PDF
    // files. The default asks `question` Yes or No, Yes opening what was written.
    enum class OpenChoice { None, File, Folder };
    virtual OpenChoice AskOpenWritten(const std::string& question, const std::string& path, bool folder)
    {
        (void)path;
        if (!AskYesNo(question))
            return OpenChoice::None;
        return folder ? OpenChoice::Folder : OpenChoice::File;
    }

    // Progress: the run starts frame `frame` of `frameCount` of row `row`.
    virtual void FrameStarted(int row, int frame, int frameCount) {}
    // Polled between frames; true ends the run as a cancel.
    virtual bool CancelRequested() { return false; }
};

} // namespace pagrim
