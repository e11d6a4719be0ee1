#pragma once

#include <atomic>

// Set once at start-up from "debug_level.ini" ("output_level"); while set,
// the browser code writes extra diagnostic lines to the debugger output.
extern std::atomic<bool> OutputLevelFlag;
