/*
 * Finds the user's desktop folder and writes a desktop-entry launcher for a program there. The
 * folder comes from XDG_DESKTOP_DIR in the environment, else from the XDG_DESKTOP_DIR line of
 * user-dirs.dirs, else $HOME/Desktop, and it carries a trailing slash; it is empty when the
 * environment names none and HOME is unset. CreateDesktopShortcut builds the entry with EntryValue
 * and ExecValue, replaces the file, and answers its path, or empty on any failure.
 */
#include "platform/win/desktop_shortcut.h"

#include "platform/files/replace_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qs::win {

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

// XDG_DESKTOP_DIR="$HOME/Desktop" from user-dirs.dirs.
std::string DesktopFromUserDirs(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string file =
        (config != nullptr && *config != '\0' ? std::string(config) : home + "/.config") +
        "/user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        // rfind(key, 0) matches only at the start of the line, so commented or indented lines are
        // passed over.
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // Only a leading $HOME is expanded: "$HOME/Bureau" with home /home/u gives /home/u/Bureau;
        // other variables stay as written.
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        // The first matching line wins. A value that is empty gives an empty answer, and
        // DesktopFolder then falls back to HOME/Desktop.
        return value;
    }
    return {};
}

// A value of a desktop entry: the characters the format reserves are escaped, line breaks go.
std::string EntryValue(const std::string& text) {
    std::string value;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            continue;
        }
        if (c == '\\') {
            value += "\\\\";
        } else {
            value += c;
        }
    }
    return value;
}

// The Exec key: the program path quoted, with the characters that quoting reserves escaped, and
// "%" doubled (field codes).
std::string ExecValue(const std::string& target) {
    std::string quoted = "\"";
    for (char c : target) {
        // Worked: /opt/a$b becomes "/opt/a\$b" here, and EntryValue then doubles the backslash, so
        // the file holds "/opt/a\\$b". /opt/x%y becomes "/opt/x%%y".
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    return EntryValue(quoted + "\"");
}

} // namespace

std::string DesktopFolder() {
    const char* desktop = std::getenv("XDG_DESKTOP_DIR");
    if (desktop != nullptr && *desktop != '\0') {
        return std::string(desktop) + "/";
    }
    const std::string home = HomeFolder();
    if (home.empty()) {
        return {};
    }
    const std::string configured = DesktopFromUserDirs(home);
    return (configured.empty() ? home + "/Desktop" : configured) + "/";
}

std::string CreateDesktopShortcut(const std::string& target, const std::string& name) {
    // A slash in the name would put the file in another folder; an empty name or target gives no
    // shortcut.
    if (target.empty() || name.empty() || name.find('/') != std::string::npos) {
        return {};
    }
    const std::string folder = DesktopFolder();
    std::error_code error;
    // The folder must already exist and is not created. The error_code keeps is_directory from
    // throwing, and a failed check counts as not a directory.
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        return {};
    }
    const std::string path = folder + name + ".desktop";
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nName=" << EntryValue(name)
          << "\nExec=" << ExecValue(target) << "\nTerminal=false\n";
    // Owner may run it (a launcher asks that of a desktop entry); others may read it.
    std::string failure;
    // The failure text is dropped; only the empty answer reports it.
    if (!qs::files::ReplaceFileContents(path, entry.str(), failure,
                                        {.keepExistingMode = false, .mode = 0744})) {
        return {};
    }
    // Example: name "Exam" with folder /home/u/Desktop/ answers /home/u/Desktop/Exam.desktop.
    return path;
}

} // namespace qs::win
