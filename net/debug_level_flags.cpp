/*
 * Defines both diagnostic switches; each stays off until start-up sets it.
 */
#include "net/debug_level_flags.h"

std::atomic<bool> OutputLevelFlag{false};
std::atomic<bool> EasemobLevelFlag{false};
