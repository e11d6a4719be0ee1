/*
 * Reads the IM channel's settings from two INI files in the program folder: security.ini for the
 * app key, config.ini for the broker, TLS, CA file and proctor list. Text values are trimmed of
 * spaces and tabs.
 */
#include "net/im_settings.h"

#include "foundation/file_helpers.h"
#include "foundation/text_helpers.h"
#include "platform/win/profile_file.h"

namespace qs::net {

namespace {

constexpr size_t kValueChars = 1024;

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    // Cuts spaces and tabs at both ends, so "  a b\t" gives "a b"; all-blank text gives an empty
    // string.
    return text.substr(first, last - first + 1);
}

} // namespace

ImSettings GetImSettings() {
    const std::string program = WideToAnsi(GetExeFolder());
    const std::string security = program + "security.ini";
    const std::string config = program + "config.ini";
    ImSettings settings;
    settings.appKey = Trim(qs::win::GetProfileString("im", "appkey", "", kValueChars, security));
    settings.serverHost = Trim(qs::win::GetProfileString("IM", "SERVER", "", kValueChars, config));
    settings.serverPort = qs::win::GetProfileInt(L"IM", L"PORT", 1883, AnsiToWide(config));
    // Any nonzero value turns TLS on.
    settings.useTls = qs::win::GetProfileInt(L"IM", L"TLS", 1, AnsiToWide(config)) != 0;
    settings.caFile = Trim(qs::win::GetProfileString("IM", "CAFILE", "", kValueChars, config));
    // Only a leading '/' marks a path as absolute, so "certs/ca.pem" is joined to the program
    // folder.
    if (!settings.caFile.empty() && settings.caFile.front() != '/') {
        settings.caFile = program + settings.caFile;
    }
    const std::string proctors =
        qs::win::GetProfileString("IM", "PROCTORS", "", kValueChars, config);
    std::size_t start = 0;
    // The <= lets the text after the last comma be read; blank entries are dropped, so "a, ,b,"
    // yields "a" and "b".
    while (start <= proctors.size()) {
        std::size_t comma = proctors.find(',', start);
        if (comma == std::string::npos) {
            comma = proctors.size();
        }
        const std::string name = Trim(proctors.substr(start, comma - start));
        if (!name.empty()) {
            settings.proctors.push_back(name);
        }
        start = comma + 1;
    }
    return settings;
}

} // namespace qs::net
