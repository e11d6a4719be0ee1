#pragma once

#include "platform/cef/cef_types.h"

#include <string>
#include <utility>
#include <vector>

// Chromium's command line: an ordered list of switches as they were appended.
// A name may be given with leading dashes; lookups ignore them, as Chromium does.
class CefCommandLine {
public:
    struct Switch {
        std::string name; // as passed
        std::string value;
        bool has_value = false;
    };

    static CefRefPtr<CefCommandLine> CreateCommandLine() {
        return std::make_shared<CefCommandLine>();
    }
    // The process's own command line, filled by CefInitialize.
    static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

    // Reads "--name" and "--name=value" entries; other arguments are ignored.
    void InitFromArgv(int argc, const char* const* argv);

    bool HasSwitch(const std::string& name) const;
    std::string GetSwitchValue(const std::string& name) const;
    void AppendSwitch(const std::string& name);
    void AppendSwitchWithValue(const std::string& name, const std::string& value);

    const std::vector<Switch>& GetSwitches() const { return switches_; }
    // The switches as program arguments, each "--name[=value]" with exactly
    // two leading dashes.
    std::vector<std::string> GetArgv() const;

private:
    std::vector<Switch> switches_;
};
