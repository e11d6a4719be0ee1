#pragma once

#include <atomic>

// Diagnostic switches of "debug_level.ini", set once at start-up before any
// worker thread exists and only read afterwards:
// - OutputLevelFlag: extra diagnostic text goes to the debugger output;
// - EasemobLevelFlag: the IM client logs everything (level 0) instead of
//   errors only (level 2).
extern std::atomic<bool> OutputLevelFlag;
extern std::atomic<bool> EasemobLevelFlag;
