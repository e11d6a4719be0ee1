#pragma once

// The program's ASCII case folding lives with the platform layers, which use it too (device names,
// sysfs identifiers, registry key paths); foundation's callers keep including it from here.
#include "platform/text/ascii_case.h"
