/*
 * Helpers for tests that work with real files and processes: a scratch directory tied to an
 * object's lifetime, shell commands with captured output, whole-file reading and writing, a PPM
 * reader, the corpus list and small generated pictures. The picture writers share one gradient, so
 * equal arguments give equal pixels. Missing input mostly shows up as an empty result, while a
 * failed encode throws.
 */
#include "support/TestSupport.h"

#include "image/jpeg/JpegCopy.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace pagrim::test {

TempDir::TempDir()
{
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/pagrim-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the writable buffer and `tmpl` then holds the
    // real name.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // With an error code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        result.out.append(buf.data(), n);
    const int status = pclose(pipe);
    // A command ended by a signal reports 128 plus the signal number, as shells do: signal 9 gives
    // 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string Quote(const std::string& text)
{
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool FileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

PpmImage ReadPpm(const std::string& path)
{
    const std::string ppm = ReadFile(path);
    std::istringstream in(ppm);
    std::string field[4];
    for (int i = 0; i < 4 && in;) {
        in >> std::ws;
        // A comment line does not advance `i`, so comments may stand before any of the four
        // fields.
        if (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            continue;
        }
        in >> field[i++];
    }
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow pixel bytes that look like whitespace.
    in.get();
    PpmImage out;
    const int w = std::atoi(field[1].c_str()), h = std::atoi(field[2].c_str());
    // After a failed read tellg has no position to give, so the end of the data is used and the
    // size check below rejects the file.
    const std::size_t at = in ? static_cast<std::size_t>(in.tellg()) : ppm.size();
    const std::size_t bytes = std::size_t(w > 0 ? w : 0) * std::size_t(h > 0 ? h : 0) * 3;
    // Any mismatch returns the default image; bytes beyond the last pixel are tolerated.
    if (field[0] != "P6" || field[3] != "255" || w <= 0 || h <= 0 || ppm.size() < at + bytes)
        return out;
    out.width = w;
    out.height = h;
    out.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(at),
                   ppm.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    return out;
}

std::vector<std::vector<std::string>> CorpusManifestRows()
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(std::string(PAGRIM_CORPUS_DIR) + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t'))
            cols.push_back(col);
        rows.push_back(std::move(cols));
    }
    return rows;
}

std::vector<std::string> DecodableCorpusFiles()
{
    std::vector<std::string> files;
    // Rows with fewer than eight columns are skipped, so `cols[7]` is always present when it is
    // compared.
    for (const auto& cols : CorpusManifestRows())
        if (cols.size() >= 8 && cols[7] == "decodes")
            files.push_back(std::string(PAGRIM_CORPUS_DIR) + "/" + cols[0]);
    return files;
}

std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
std::vector<unsigned char> Gradient(int width, int height, int channels)
{
    // Red ramps from 0 to 255 across the width, each further channel is shifted by 80 and each row
    // by 1, wrapping at 256: width 256, x 10, y 2, channel 1 gives 92. The max avoids dividing by
    // zero at width 1.
    std::vector<unsigned char> px(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                px[(static_cast<std::size_t>(y) * width + x) * channels + c] =
                    static_cast<unsigned char>((x * 255 / std::max(1, width - 1) + c * 80 + y) & 0xFF);
    return px;
}
} // namespace

void WriteTestJpeg(const std::string& path, int width, int height, bool gray)
{
    const int channels = gray ? 1 : 3;
    auto px = Gradient(width, height, channels);
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(h, px.data(), width, 0, height, gray ? TJPF_GRAY : TJPF_RGB, &out, &size,
                    gray ? TJSAMP_GRAY : TJSAMP_420, 90, 0) != 0)
        throw std::runtime_error("tjCompress2 failed");
    tjDestroy(h);
    WriteFile(path, std::string(reinterpret_cast<char*>(out), size));
    tjFree(out);
}

void WriteTestPng(const std::string& path, int width, int height, bool gray)
{
    auto px = Gradient(width, height, gray ? 1 : 3);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(width);
    img.height = static_cast<png_uint_32>(height);
    img.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr))
        throw std::runtime_error("png write failed");
}

PageImage JpegPage(const std::string& path)
{
    PageImage page;
    // If the file cannot be described, the page still names its path.
    if (!image::DescribeJpegFile(path, page.stream))
        page.stream.path = path;
    return page;
}

} // namespace pagrim::test
