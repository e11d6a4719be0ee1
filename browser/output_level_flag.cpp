/*
 * Defines the diagnostic-output switch, which is off until start-up sets it.
 */
#include "browser/output_level_flag.h"

std::atomic<bool> OutputLevelFlag{false};
