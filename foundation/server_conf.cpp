/*
 * Builds the client's user agent and reads a server address from an ini file under conf_ini in the
 * program folder.
 */
#include "foundation/server_conf.h"

#include "foundation/file_helpers.h"
#include "foundation/text_helpers.h"
#include "platform/win/profile_file.h"
#include "qs_version.h"

namespace {

// The client number the platform knows this client by; it travels in every
// request's user agent.
constexpr const char* kUserAgentFormat =
    "quillsenExamPc/quillsenExam_%s_windows_pc_201903070050 (Windows NT 6.1; Win64; x64)_"
    "420025660000000001";

constexpr size_t kAddressBufferChars = 2048;

} // namespace

std::string BuildUserAgent() {
    // QS_VERSION_TEXT fills the format's only %s; the rest of the string is fixed.
    return FormatString(kUserAgentFormat, QS_VERSION_TEXT);
}

// Host h, Port 8080 and Path /p give h:8080/p; with no port the result is h/p. The host is checked
// first, so a missing file gives an empty result.
std::wstring GetServerUrlFromConf(const std::wstring& fileName, bool allowMissingPath) {
    const std::wstring file = GetExeFolder() + L"conf_ini/" + fileName;
    const std::wstring host =
        qs::win::GetProfileString(L"URL", L"Host", L"", kAddressBufferChars, file);
    if (host.empty()) {
        return {};
    }
    const std::wstring port =
        qs::win::GetProfileString(L"PORT", L"Port", L"", kAddressBufferChars, file);
    const std::wstring path =
        qs::win::GetProfileString(L"PATH", L"Path", L"", kAddressBufferChars, file);
    if (path.empty() && !allowMissingPath) {
        return {};
    }
    std::wstring address = host;
    if (!port.empty()) {
        address += L":" + port;
    }
    return address + path;
}
