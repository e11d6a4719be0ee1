#pragma once

#include <string>

// The HTTP user agent of the client (program version and client number).
std::string BuildUserAgent();

// Reads the server address from conf_ini/<fileName> in the program folder:
// [URL] Host, [PORT] Port and [PATH] Path joined as host[:port]path. Empty
// when the host is empty, or the path is empty and allowMissingPath is false.
std::wstring GetServerUrlFromConf(const std::wstring& fileName, bool allowMissingPath);
