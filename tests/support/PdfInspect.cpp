/*
 * Runs the qpdf and poppler command-line tools on a PDF and turns what they print into values a
 * test can compare. Each function builds a command with the path quoted, takes the captured output
 * and picks it apart by line or by regular expression. MediaBoxes calls PageCount first to learn
 * its page range. Only the compiled patterns outlive a call.
 */
#include "support/PdfInspect.h"

#include "support/TestSupport.h"

#include <regex>
#include <sstream>

namespace pagrim::test {

bool QpdfCheck(const std::string& pdf, std::string* report)
{
    const CommandResult r = RunCommand("qpdf --check " + Quote(pdf));
    if (report)
        *report = r.out;
    return r.exitCode == 0;
}

std::map<std::string, std::string> PdfInfo(const std::string& pdf, const std::string& extra)
{
    std::map<std::string, std::string> info;
    const CommandResult r = RunCommand("pdfinfo " + extra + " " + Quote(pdf));
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The split is at the first colon, so a value such as "A: b" keeps its own. For a blank
        // value the search gives npos, and the erase then empties it.
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        info[line.substr(0, colon)] = value;
    }
    return info;
}

int PageCount(const std::string& pdf)
{
    const CommandResult r = RunCommand("qpdf --show-npages " + Quote(pdf));
    return r.exitCode == 0 ? std::stoi(r.out) : -1;
}

std::vector<std::string> OutlineTitles(const std::string& pdf)
{
    const CommandResult r = RunCommand("qpdf --json --json-key=outlines " + Quote(pdf));
    std::vector<std::string> titles;
    // An escaped quote does not end the match, and titles come back with their JSON escapes still
    // in place.
    static const std::regex title("\"title\": \"((?:[^\"\\\\]|\\\\.)*)\"");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), title);
         it != std::sregex_iterator(); ++it)
        titles.push_back((*it)[1]);
    return titles;
}

std::vector<int> OutlinePages(const std::string& pdf)
{
    const CommandResult r = RunCommand("qpdf --json --json-key=outlines " + Quote(pdf));
    std::vector<int> pages;
    static const std::regex page("\"destpageposfrom1\": (null|[0-9]+)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), page);
         it != std::sregex_iterator(); ++it)
        pages.push_back((*it)[1] == "null" ? 0 : std::stoi((*it)[1]));
    return pages;
}

std::vector<ImageRow> Images(const std::string& pdf)
{
    const CommandResult r = RunCommand("pdfimages -list " + Quote(pdf));
    std::vector<ImageRow> rows;
    std::istringstream lines(r.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        // The first two lines are the column heads and the rule under them.
        if (++n <= 2)
            continue;
        std::istringstream f(line);
        ImageRow row;
        std::string num, comp;
        // The columns num and comp are read only to step over them; a line with too few fields
        // leaves the stream failed and is dropped.
        f >> row.page >> num >> row.type >> row.width >> row.height >> row.color >> comp >> row.bpc >>
            row.encoding;
        if (f)
            rows.push_back(row);
    }
    return rows;
}

std::vector<Box> MediaBoxes(const std::string& pdf)
{
    const int pages = PageCount(pdf);
    std::vector<Box> boxes;
    // PageCount gives -1 on failure, which would make a meaningless page range.
    if (pages <= 0)
        return boxes;
    const CommandResult r =
        RunCommand("pdfinfo -box -f 1 -l " + std::to_string(pages) + " " + Quote(pdf));
    static const std::regex media("Page +[0-9]+ MediaBox: +([-0-9.]+) +([-0-9.]+) +([-0-9.]+) +([-0-9.]+)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), media);
         it != std::sregex_iterator(); ++it)
        boxes.push_back(Box{std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                            std::stod((*it)[4])});
    return boxes;
}

std::string QdfText(const std::string& pdf)
{
    const CommandResult r = RunCommand("qpdf --qdf --object-streams=disable " + Quote(pdf) + " -");
    return r.out;
}

} // namespace pagrim::test
