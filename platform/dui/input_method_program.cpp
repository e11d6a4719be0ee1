#include "platform/dui/input_method_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace dui {

namespace {

// The folders a package puts programs in; nothing below them is the candidate's to write.
constexpr const char* kSystemFolders[] = {"/usr/bin/", "/usr/lib/", "/usr/libexec/"};

// Environment entries that make a program load code of another place.
constexpr const char* kLoadingVariables[] = {
    "LD_PRELOAD",     "LD_LIBRARY_PATH", "LD_AUDIT",          "GTK_PATH",
    "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GIO_EXTRA_MODULES", "FCITX_ADDON_DIRS"};
// Module lists that name modules the toolkit looks up in its own folders; one named by a path
// is loaded from there.
constexpr const char* kModuleListVariables[] = {"GTK_MODULES", "GTK3_MODULES"};

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The value of NAME in the entries, nothing when it is not set.
std::optional<std::string> ValueOf(const std::vector<std::string>& environment,
                                   const std::string& name) {
    for (const std::string& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

bool InSystemFolder(const std::string& path) {
    // A path of another form (relative, with "." or ".." parts, a removed file) is no program
    // of the system's.
    if (path.empty() || path.front() != '/' || path.find("/./") != std::string::npos ||
        path.find("/../") != std::string::npos || path.find(" (deleted)") != std::string::npos) {
        return false;
    }
    return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                       [&](const char* folder) { return StartsWith(path, folder); });
}

} // namespace

const std::vector<std::string>& InputMethodFrameworkPrograms() {
    static const std::vector<std::string> programs = {
        "ibus-ui-gtk3", "ibus-x11", "ibus-extension-gtk3", "fcitx5", "fcitx",
    };
    return programs;
}

bool IsInputMethodFrameworkProgram(const ProgramFacts& facts) {
    if (!InSystemFolder(facts.path)) {
        return false;
    }
    const std::string name = facts.path.substr(facts.path.rfind('/') + 1);
    const auto& programs = InputMethodFrameworkPrograms();
    if (std::find(programs.begin(), programs.end(), name) == programs.end()) {
        return false;
    }
    if (facts.owner != 0 || !S_ISREG(facts.mode) || (facts.mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    for (const char* variable : kLoadingVariables) {
        if (const auto value = ValueOf(facts.environment, variable); value && !value->empty()) {
            return false;
        }
    }
    for (const char* variable : kModuleListVariables) {
        if (const auto value = ValueOf(facts.environment, variable);
            value && value->find('/') != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::optional<ProgramFacts> ReadProgramFacts(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::string folder = "/proc/" + std::to_string(pid);
    ProgramFacts facts;
    char target[4096];
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    facts.path.assign(target, static_cast<std::size_t>(length));
    // The file the process runs, whatever its name now (the link reaches it even when it was
    // renamed; a replaced file has " (deleted)" in its path, which the rule refuses).
    struct stat file {};
    if (::stat((folder + "/exe").c_str(), &file) != 0) {
        return std::nullopt;
    }
    facts.owner = file.st_uid;
    facts.mode = file.st_mode;
    std::ifstream in(folder + "/environ", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        const std::size_t stop = end == std::string::npos ? all.size() : end;
        if (stop > start) {
            facts.environment.push_back(all.substr(start, stop - start));
        }
        start = stop + 1;
    }
    return facts;
}

} // namespace dui
