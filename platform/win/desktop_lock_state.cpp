/*
 * Writes what the desktop lock changed as a line-based text file and reads it back. The file holds
 * a header, a display line, a workarea line of numbers, then one panel line per panel: window id,
 * desktop, comma-joined states ("-" for none), and WM_CLASS last, because it may hold blanks.
 * Loading resets the state, takes each line from ReadRecordLines as a field stream and chooses by
 * its first word, so the header and any other unknown line are passed over.
 */
#include "platform/win/desktop_lock_state.h"

#include "platform/files/record_lines.h"
#include "platform/files/replace_file.h"

#include <sstream>

namespace qs::win {
namespace {

constexpr char kHeader[] = "# qsexam desktop lock v1";

bool HasBlank(const std::string& text) {
    return text.find_first_of(" \t\r\n") != std::string::npos;
}

std::vector<std::string> SplitStates(const std::string& text) {
    std::vector<std::string> states;
    // "-" is what the save writes for a panel with no states; empty items between commas are
    // dropped.
    if (text == "-") {
        return states;
    }
    std::stringstream parts(text);
    std::string state;
    while (std::getline(parts, state, ',')) {
        if (!state.empty()) {
            states.push_back(state);
        }
    }
    return states;
}

} // namespace

bool SaveDesktopLockState(const std::string& path, const KeptDesktopLock& state,
                          std::string& error) {
    // The display is read back with >> as a single word, so a blank would split it.
    if (state.display.empty() || HasBlank(state.display)) {
        error = "no display name to keep";
        return false;
    }
    std::ostringstream out;
    out << kHeader << '\n' << "display " << state.display << '\n' << "workarea";
    for (long value : state.workArea) {
        out << ' ' << value;
    }
    out << '\n';
    for (const KeptPanel& panel : state.panels) {
        std::string states;
        for (const std::string& name : panel.states) {
            // Atom names carry neither blanks nor commas; one that does is not a state.
            if (name.empty() || HasBlank(name) || name.find(',') != std::string::npos) {
                continue;
            }
            states += (states.empty() ? "" : ",") + name;
        }
        std::string window_class = panel.windowClass;
        for (char& c : window_class) {
            // A line break would end the record; blanks are kept, since the class is read to the
            // end of its line.
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        // Example line: "panel 123 -1 - inst cls" for window 123 with no desktop and no states.
        out << "panel " << panel.window << ' ' << panel.desktop << ' '
            << (states.empty() ? "-" : states) << ' ' << window_class << '\n';
    }
    return qs::files::ReplaceFileContents(path, out.str(), error);
}

bool LoadDesktopLockState(const std::string& path, KeptDesktopLock& state) {
    state = KeptDesktopLock();
    qs::files::ReadRecordLines(path, [&](std::istringstream& fields) {
        std::string kind;
        fields >> kind;
        // A later display or workarea line replaces an earlier one; panel lines add up.
        if (kind == "display") {
            fields >> state.display;
        } else if (kind == "workarea") {
            std::vector<long> values;
            long value = 0;
            while (fields >> value) {
                values.push_back(value);
            }
            state.workArea = std::move(values);
        } else if (kind == "panel") {
            KeptPanel panel;
            std::string states;
            // A line missing a field, or naming window 0, is skipped; the return leaves only this
            // line's callback.
            if (!(fields >> panel.window >> panel.desktop >> states) || panel.window == 0) {
                return;
            }
            panel.states = SplitStates(states);
            // std::ws drops the blank that separates the class from the states, so the class does
            // not start with one.
            std::getline(fields >> std::ws, panel.windowClass);
            state.panels.push_back(std::move(panel));
        }
    });
    return !state.display.empty();
}

} // namespace qs::win
