#include "pdf/StampFields.h"

#include <cstdio>
#include <string_view>

namespace pagrim {

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // Searching on after the inserted value: a value never takes part in a later match.
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string TwoDigits(int value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

} // namespace

void ExpandStampFields(std::string& text, const StampContext& stamp, const LocalTime& now)
{
    // The marker goes first and everywhere, so one written inside a field breaks the line too.
    ReplaceAll(text, "#$%#", "\r\n");

    const std::string hour = std::to_string(now.hour);
    const std::string year = std::to_string(now.year);
    const std::string month = TwoDigits(now.month);
    const std::string day = TwoDigits(now.day);
    const std::string minute = TwoDigits(now.minute);
    const std::string page = std::to_string(stamp.pageNumber);

    std::string result;
    result.reserve(text.size());
    std::size_t rest = 0;
    for (;;) {
        const std::size_t open = text.find('~', rest);
        if (open == std::string::npos) {
            result.append(text, rest, std::string::npos);
            break;
        }
        const std::size_t close = text.find('~', open + 1);
        if (close == std::string::npos) {
            // An unpaired tilde stays, with everything after it.
            result.append(text, rest, std::string::npos);
            break;
        }
        result.append(text, rest, open - rest);
        std::string field = text.substr(open + 1, close - open - 1);
        // This order is part of the field syntax: "hour" before "date" etc. decides overlaps.
        ReplaceAll(field, "hour", hour);
        ReplaceAll(field, "year", year);
        ReplaceAll(field, "month", month);
        ReplaceAll(field, "date", day);
        ReplaceAll(field, "mintute", minute);
        ReplaceAll(field, "page NO", page);
        if (!stamp.fileName.empty())
            ReplaceAll(field, "filename", stamp.fileName);
        result += field;
        rest = close + 1;
    }
    text = std::move(result);
}

} // namespace pagrim
