#pragma once

#include "logic/ConverterLogic.h"

class QWidget;

namespace pagrim {

// Runs `run` on a thread of its own while a modal progress window over `owner` keeps the window
// painting. Every call the run makes to `frontEnd` is carried out on the window's thread, in the
// run's order, and the run waits for it, so questions and State cells come exactly as without
// the thread. Returns when the run has ended.
RunSummary RunOffThread(QWidget* owner, const ConverterLogic::RunFunction& run,
                        ConvertSettings& settings, ConvertRunState& state, RunFrontEnd& frontEnd,
                        const RunOptions& options);

} // namespace pagrim
