#pragma once

#include <functional>
#include <string>

// Debugger output, as OutputDebugString gives it on Windows. By default the
// text goes to the standard error stream only when QSEXAM_DEBUG_OUTPUT is
// set; tests install a sink to read it.
namespace qs::win {

void OutputDebugText(const std::string& text);

// Replaces the sink for the process; an empty function restores the default.
void SetDebugOutputSink(std::function<void(const std::string&)> sink);

} // namespace qs::win
