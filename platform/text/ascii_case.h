#pragma once

#include <string>

// Case folding for the ASCII names the program compares: URL schemes and hosts, header and field
// names, device names, sysfs identifiers and registry key paths. Only 'A'..'Z' and 'a'..'z'
// change; every other byte (or wide character), UTF-8 sequences included, is kept as it is,
// whatever the process locale, so that a Turkish or other locale never turns "I" into something
// a later comparison does not expect.

std::string AsciiLower(std::string text);
std::string AsciiUpper(std::string text);
std::wstring AsciiLower(std::wstring text);
std::wstring AsciiUpper(std::wstring text);
