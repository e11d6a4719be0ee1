/*
 * Keeps each interface's own DNS servers in a small sectioned text file and checks every id and
 * server list that passes through. Every public call reloads the whole file through Load, so no
 * state is kept between calls except the two counters. A write is a read-modify-write: it rebuilds
 * the whole file from the parsed map and hands it to Save. Load refuses the entire file at its
 * first bad line, and writes begin with Load, so a corrupt file is never overwritten.
 * OpenInterface only checks that a later write can succeed, while notify and flush just count.
 */
#include "platform/net_sys/dns_settings_store.h"

#include "platform/files/replace_file.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qs::net_sys {

namespace {

constexpr char kNameServerKey[] = "NameServer";

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

bool IsValidInterfaceId(const std::string& interface_id) {
    // Length is counted in bytes. Only ASCII letters, digits and the listed punctuation pass, so
    // spaces, "=", "[" and "]", which would break the file format, are refused.
    if (interface_id.empty() || interface_id.size() > 64) {
        return false;
    }
    for (const char c : interface_id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ':' ||
                        c == '@' || c == '{' || c == '}';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool IsValidServerList(const std::string& servers) {
    if (servers.empty()) {
        return true;
    }
    std::size_t start = 0;
    while (true) {
        const auto comma = servers.find(',', start);
        const std::string one =
            servers.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        in_addr address{};
        // inet_pton takes only the plain dotted quad, so "1.2.3" or " 1.2.3.4" are refused.
        if (one.empty() || inet_pton(AF_INET, one.c_str(), &address) != 1) {
            // An empty piece fails, so a leading, trailing or doubled comma rejects the whole
            // list.
            return false;
        }
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

FileDnsSettingsStore::FileDnsSettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

bool FileDnsSettingsStore::Load(Settings& settings, std::string& error) const {
    settings.clear();
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
        return true; // no file yet: every interface takes its servers automatically
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        error = "cannot read DNS settings file " + file_.string();
        return false;
    }
    std::string line;
    std::string section;
    int number = 0;
    // Lines are counted from 1, blank and comment lines included, so the number in the error
    // matches the line shown in an editor.
    while (std::getline(in, line)) {
        ++number;
        const std::string text = Trim(line);
        const auto fail = [&](const std::string& why) {
            error = "DNS settings file " + file_.string() + " is corrupt at line " +
                    std::to_string(number) + ": " + why;
            return false;
        };
        if (text.empty() || text[0] == '#' || text[0] == ';') {
            continue;
        }
        if (text.front() == '[') {
            if (text.back() != ']') {
                return fail("unterminated section");
            }
            // The id between the brackets is not trimmed, so "[ eth0 ]" fails the id check.
            section = text.substr(1, text.size() - 2);
            if (!IsValidInterfaceId(section)) {
                return fail("bad interface id");
            }
            continue;
        }
        const auto equals = text.find('=');
        // A key before any section header, or a non-blank line with no "=", makes the file
        // corrupt.
        if (section.empty() || equals == std::string::npos) {
            return fail("line outside an interface section");
        }
        const std::string key = Trim(text.substr(0, equals));
        const std::string value = Trim(text.substr(equals + 1));
        if (key != kNameServerKey) {
            return fail("unknown key");
        }
        if (!IsValidServerList(value)) {
            return fail("bad server list");
        }
        // A repeated NameServer line, or a repeated section, keeps the last value. An empty value
        // is stored as "", which readers treat as automatic.
        settings[section] = value;
    }
    // getline also stops at end of file. Only bad() marks a real read error, as opposed to
    // reaching eof.
    if (in.bad()) {
        error = "cannot read DNS settings file " + file_.string();
        return false;
    }
    return true;
}

bool FileDnsSettingsStore::Save(const Settings& settings, std::string& error) const {
    std::error_code ec;
    // Errors from create_directories are ignored here; a folder that cannot be made shows up as
    // the replace failure below.
    if (file_.has_parent_path()) {
        std::filesystem::create_directories(file_.parent_path(), ec);
    }
    std::ostringstream out;
    out << "# DNS servers of each interface; an empty NameServer means automatic.\n";
    // The map writes sections sorted by id. Comments and blank lines from the old file are not
    // carried over; only the header line is written.
    for (const auto& [id, servers] : settings) {
        out << '[' << id << "]\n" << kNameServerKey << '=' << servers << '\n';
    }
    // Written beside the file and renamed over it, so a crash never leaves half a file.
    std::string failure;
    if (!qs::files::ReplaceFileContents(file_.string(), out.str(), failure)) {
        error = "cannot save the DNS settings file: " + failure;
        return false;
    }
    return true;
}

bool FileDnsSettingsStore::OpenInterface(const std::string& interface_id, std::string& error) {
    if (!IsValidInterfaceId(interface_id)) {
        error = "bad interface id";
        return false;
    }
    Settings settings;
    if (!Load(settings, error)) {
        return false;
    }
    std::error_code ec;
    // A bare file name lives in the current folder.
    const auto folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    std::filesystem::create_directories(folder, ec);
    // Loading first means a corrupt file blocks the change before the caller touches anything. The
    // check is on the folder rather than the file because the file may not exist yet.
    if (access(folder.c_str(), W_OK) != 0) {
        error = "DNS settings folder " + folder.string() + " is not writable";
        return false;
    }
    return true;
}

bool FileDnsSettingsStore::ReadNameServer(const std::string& interface_id, std::string& servers,
                                          std::string& error) const {
    servers.clear();
    if (!IsValidInterfaceId(interface_id)) {
        error = "bad interface id";
        return false;
    }
    Settings settings;
    if (!Load(settings, error)) {
        return false;
    }
    const auto it = settings.find(interface_id);
    // An interface with no section yields "" and still returns true.
    if (it != settings.end()) {
        servers = it->second;
    }
    return true;
}

bool FileDnsSettingsStore::WriteNameServer(const std::string& interface_id,
                                           const std::string& servers, std::string& error) {
    if (!IsValidInterfaceId(interface_id)) {
        error = "bad interface id";
        return false;
    }
    if (!IsValidServerList(servers)) {
        error = "bad server list";
        return false;
    }
    Settings settings;
    if (!Load(settings, error)) {
        return false;
    }
    // Clearing to empty deletes the section, so the file lists only interfaces that have fixed
    // servers.
    if (servers.empty()) {
        settings.erase(interface_id);
    } else {
        settings[interface_id] = servers;
    }
    return Save(settings, error);
}

bool FileDnsSettingsStore::NotifyInterfaceChange(const std::string& interface_id) {
    if (!IsValidInterfaceId(interface_id)) {
        return false;
    }
    // Only valid ids are counted. Nothing outside this object is told of the change.
    ++notify_count_;
    return true;
}

bool FileDnsSettingsStore::FlushResolverCache() {
    ++flush_count_;
    return true;
}

} // namespace qs::net_sys
