#pragma once

#include "Clock.h"
#include "model/ConvertSettings.h"

#include <string>

namespace pagrim {

// Expands the line-break marker and the ~...~ fields (date, time, file name, page number) of a
// stamp text, in place, at the moment `now`.
// What a page's stamp fields say of the run: the image being converted and the page's number.
struct StampContext {
    std::string fileName; // name part of the image file; empty: ~filename~ stays as typed
    int pageNumber = 1;
};

void ExpandStampFields(std::string& text, const StampContext& stamp, const LocalTime& now);

} // namespace pagrim
