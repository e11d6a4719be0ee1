#include "platform/dui/input_method_program.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace dui {

namespace {

// The folders a package puts programs and libraries in; nothing below them is the candidate's to
// write.
constexpr const char* kSystemFolders[] = {"/usr/bin/", "/usr/lib/", "/usr/libexec/"};

// Environment entries that make a program load code of another place.
constexpr const char* kLoadingVariables[] = {
    "LD_PRELOAD",     "LD_LIBRARY_PATH",        "LD_AUDIT",           "GTK_PATH",
    "GTK_EXE_PREFIX", "GTK_DATA_PREFIX",        "GTK_IM_MODULE_FILE", "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR", "GDK_PIXBUF_MODULE_FILE", "GCONV_PATH",         "FCITX_ADDON_DIRS"};
// Module lists that name modules the toolkit looks up in its own folders; one named by a path
// is loaded from there.
constexpr const char* kModuleListVariables[] = {"GTK_MODULES", "GTK3_MODULES"};

// statfs's f_type of overlayfs.
constexpr long kOverlayMagic = 0x794c7630;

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
    // A path of another form (relative, with "." or ".." parts, a removed file) is no file of
    // the system's.
    if (path.empty() || path.front() != '/' || path.find("/./") != std::string::npos ||
        path.find("/../") != std::string::npos || path.find(" (deleted)") != std::string::npos) {
        return false;
    }
    return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                       [&](const char* folder) { return StartsWith(path, folder); });
}

bool RootsOwnFile(uid_t owner, mode_t mode) {
    return owner == 0 && S_ISREG(mode) && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

const std::vector<InputMethodProgram>& InputMethodPrograms() {
    static const std::vector<InputMethodProgram> programs = {
        {"ibus-ui-gtk3", 2, InputMethodBus::IBus, "org.freedesktop.IBus.Panel"},
        {"ibus-extension-gtk3", 1, InputMethodBus::IBus,
         "org.freedesktop.IBus.Panel.Extension.Emoji"},
        {"fcitx5", 1, InputMethodBus::Session, "org.fcitx.Fcitx5"},
    };
    return programs;
}

const InputMethodProgram* InputMethodProgramOf(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const InputMethodProgram& program : InputMethodPrograms()) {
        if (name == program.name) {
            return &program;
        }
    }
    return nullptr;
}

std::optional<std::string> WhyNotInputMethodProgram(const ProgramFacts& facts) {
    if (!InSystemFolder(facts.path) || InputMethodProgramOf(facts.path) == nullptr) {
        return "runs " + facts.path + ", no input method's program";
    }
    if (!RootsOwnFile(facts.owner, facts.mode)) {
        return "runs " + facts.path + ", which is not a system file";
    }
    for (const char* variable : kLoadingVariables) {
        if (const auto value = ValueOf(facts.environment, variable); value && !value->empty()) {
            return std::string("its environment loads code of another place (") + variable + ")";
        }
    }
    for (const char* variable : kModuleListVariables) {
        if (const auto value = ValueOf(facts.environment, variable);
            value && value->find('/') != std::string::npos) {
            return std::string("its environment loads code of another place (") + variable + ")";
        }
    }
    return std::nullopt;
}

bool IsInputMethodFrameworkProgram(const ProgramFacts& facts) {
    return !WhyNotInputMethodProgram(facts);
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

bool IsSystemFile(const LoadedFile& file) {
    return InSystemFolder(file.path) && file.same_file && RootsOwnFile(file.owner, file.mode);
}

std::optional<std::vector<LoadedFile>> ReadLoadedFiles(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    if (!in) {
        return std::nullopt;
    }
    std::vector<LoadedFile> files;
    std::set<std::string> seen;
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        any = true;
        // "start-end perms offset major:minor inode   path"
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        std::string offset;
        std::string device;
        unsigned long inode = 0;
        fields >> range >> perms >> offset >> device >> inode;
        if (perms.size() < 3 || perms[2] != 'x') {
            continue;
        }
        std::string path;
        std::getline(fields >> std::ws, path);
        // Code without a file (a program's own generated code, the kernel's pages) is not a
        // file of anybody's; "[vdso]" and the like are the kernel's.
        if (path.empty() || path.front() == '[') {
            continue;
        }
        if (!seen.insert(path).second) {
            continue;
        }
        LoadedFile file;
        file.path = path;
        unsigned int major = 0;
        unsigned int minor = 0;
        const bool device_read = std::sscanf(device.c_str(), "%x:%x", &major, &minor) == 2;
        struct stat now {};
        if (path.front() == '/' && ::stat(path.c_str(), &now) == 0) {
            file.owner = now.st_uid;
            file.mode = now.st_mode;
            file.same_file = device_read && now.st_ino == inode && ::major(now.st_dev) == major &&
                             ::minor(now.st_dev) == minor;
            // On a stacked file system (a live system's overlay) the mapping names the file of
            // the layer below, which stat does not: the path has to do there.
            struct statfs where {};
            if (!file.same_file && ::statfs(path.c_str(), &where) == 0 &&
                where.f_type == kOverlayMagic) {
                file.same_file = true;
            }
        }
        files.push_back(file);
    }
    if (!any) {
        // A process that is gone, or a kernel thread, maps nothing readable.
        return std::nullopt;
    }
    return files;
}

} // namespace dui
