/*
 * Implements CefCommandLine's ordered switch list: InitFromArgv refills it from argv, the Append
 * methods add entries with the name as passed, lookups compare names with their leading dashes
 * stripped, and GetArgv writes the list back out. Duplicate names are all kept; HasSwitch finds
 * any of them, while GetSwitchValue answers the last.
 */
#include "platform/cef/cef_command_line.h"

#include <mutex>

namespace {

// Strips every leading dash, so "--a", "-a" and "a" compare equal.
std::string_view Bare(std::string_view name) {
    while (!name.empty() && name.front() == '-') {
        name.remove_prefix(1);
    }
    return name;
}

} // namespace

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    // One object for all callers; InitFromArgv clears and refills it.
    static CefRefPtr<CefCommandLine> global = std::make_shared<CefCommandLine>();
    return global;
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
    switches_.clear();
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i] ? argv[i] : "";
        // Skips argv[0], single-dash and bare arguments, and "--" alone.
        if (arg.size() < 3 || arg.substr(0, 2) != "--") {
            continue;
        }
        arg.remove_prefix(2);
        // Splits at the first '=': "--k=a=b" gives name "k", value "a=b"; "--k=" gives an empty
        // value with has_value set.
        const size_t equals = arg.find('=');
        if (equals == std::string_view::npos) {
            AppendSwitch(std::string(arg));
        } else {
            AppendSwitchWithValue(std::string(arg.substr(0, equals)),
                                  std::string(arg.substr(equals + 1)));
        }
    }
}

bool CefCommandLine::HasSwitch(const std::string& name) const {
    for (const Switch& entry : switches_) {
        if (Bare(entry.name) == Bare(name)) {
            return true;
        }
    }
    return false;
}

std::string CefCommandLine::GetSwitchValue(const std::string& name) const {
    // The latest entry wins, as with Chromium's switch map.
    for (auto it = switches_.rbegin(); it != switches_.rend(); ++it) {
        if (Bare(it->name) == Bare(name)) {
            return it->value;
        }
    }
    return {};
}

void CefCommandLine::AppendSwitch(const std::string& name) {
    switches_.push_back({name, {}, false});
}

void CefCommandLine::AppendSwitchWithValue(const std::string& name, const std::string& value) {
    switches_.push_back({name, value, true});
}

std::vector<std::string> CefCommandLine::GetArgv() const {
    std::vector<std::string> argv;
    for (const Switch& entry : switches_) {
        std::string arg = "--" + std::string(Bare(entry.name));
        if (entry.has_value) {
            arg += "=" + entry.value;
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}
