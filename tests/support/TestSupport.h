#pragma once

#include "model/PageImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pagrim::test {

// A fresh directory under the build tree's temporary area, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct CommandResult {
    int exitCode = -1;
    std::string out;
};

// Runs a command through /bin/sh (test inputs only: paths made by the tests themselves).
CommandResult RunCommand(const std::string& command);

// Shell-quotes one argument.
std::string Quote(const std::string& text);

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::vector<std::string> ListDir(const std::string& path);

// A binary PPM (P6, 8-bit) as a reader wrote it; Ghostscript puts a comment among the header's
// fields. Empty (width 0) when the file is not one.
struct PpmImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // 3 bytes a pixel, rows top to bottom
};
PpmImage ReadPpm(const std::string& path);

// The shared test corpus's manifest (MANIFEST.tsv): each row's columns, the header left out.
std::vector<std::vector<std::string>> CorpusManifestRows();

// The files of the shared test corpus its manifest says decode, as paths.
std::vector<std::string> DecodableCorpusFiles();

// Writes a synthetic RGB (or grey) JPEG / PNG of the given size, a gradient, for inputs.
void WriteTestJpeg(const std::string& path, int width, int height, bool gray = false);
void WriteTestPng(const std::string& path, int width, int height, bool gray = false);

// A page showing the JPEG file at `path` as it stands (the file is never removed). A file whose
// header cannot be read gives a stream of no size, which the writer refuses.
PageImage JpegPage(const std::string& path);

} // namespace pagrim::test
