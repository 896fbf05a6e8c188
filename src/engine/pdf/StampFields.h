#pragma once

#include "Clock.h"
#include "convert/ConvertSettings.h"

#include <string>

namespace pagrim {

// Expands the line-break marker and the ~...~ fields (date, time, file name, page number) of a
// stamp text, in place, at the moment `now`.
void ExpandStampFields(std::string& text, const ConvertRunState& runState, const LocalTime& now);

} // namespace pagrim
