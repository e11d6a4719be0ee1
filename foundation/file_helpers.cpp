#include "foundation/file_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/text_helpers.h"
#include "platform/seams/test_seams.h"

namespace {

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder.push_back('/');
    }
    return folder;
}

std::string NarrowPath(const std::wstring& path) {
    std::string narrow = WideToAnsi(path.c_str());
    for (char& c : narrow) {
        if (c == '\\')
            c = '/';
    }
    return narrow;
}

std::string HomeFolder() {
    std::string home = EnvironmentValue("HOME");
    if (!home.empty()) {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

// Clears the entries of an open folder. Sub-folders are opened relative to
// their parent and never through a symbolic link, so a link planted inside
// is removed as a link and its target stays untouched.
void ClearFolder(int folderFd, bool removeSubfolders) {
    DIR* folder = ::fdopendir(folderFd);
    if (folder == nullptr) {
        ::close(folderFd);
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int child = ::openat(::dirfd(folder), name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                ClearFolder(child, removeSubfolders);
            }
            if (removeSubfolders) {
                ::unlinkat(::dirfd(folder), name.c_str(), AT_REMOVEDIR);
            }
        } else {
            ::unlinkat(::dirfd(folder), name.c_str(), 0);
        }
    }
    ::closedir(folder);
}

} // namespace

std::wstring GetExeFolder() {
    // The settings, keys and libraries of the program folder decide what is checked, so the
    // folder is the executable's own; only a build with test seams lets a test choose another.
    std::string folder = qs::seams::ProgramFolder();
    if (folder.empty()) {
        char path[PATH_MAX] = {};
        const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (length > 0) {
            folder.assign(path, static_cast<size_t>(length));
            folder.erase(folder.find_last_of('/') + 1);
        }
    }
    return AnsiToWide(WithTrailingSlash(folder));
}

std::wstring GetDataFolder() {
    std::string folder = EnvironmentValue("QSEXAM_DATA_DIR");
    if (folder.empty()) {
        // XDG allows only absolute base folders; a relative one is ignored.
        std::string base = EnvironmentValue("XDG_DATA_HOME");
        if (base.empty() || base.front() != '/') {
            const std::string home = HomeFolder();
            base = home.empty() ? std::string() : home + "/.local/share";
        }
        if (base.empty()) {
            // Nowhere to put it: fall back to the current folder, as the program
            // falls back to the root of the current drive elsewhere.
            char current[PATH_MAX] = {};
            base = ::getcwd(current, sizeof(current)) != nullptr ? current : ".";
        }
        folder = WithTrailingSlash(base) + "QSWebExamSystem/";
    }
    const std::wstring result = AnsiToWide(WithTrailingSlash(folder));
    CreateDirectoryTree(result);
    // The candidate's logs, photos and screenshots are kept here: nobody else may enter, also
    // when an earlier version made the folder open to others.
    struct stat info {};
    const std::string narrow = WithTrailingSlash(folder);
    if (::lstat(narrow.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 077) != 0) {
        ::chmod(narrow.c_str(), 0700);
    }
    return result;
}

std::wstring GetLogFolder() {
    return GetDataFolder() + L"log/";
}

void CreateDirectoryTree(const std::wstring& path) {
    const std::string narrow = NarrowPath(path);
    for (size_t slash = narrow.find('/', 1); slash != std::string::npos;
         slash = narrow.find('/', slash + 1)) {
        // The program's folders are the user's own (the data folder and those in it).
        ::mkdir(narrow.substr(0, slash + 1).c_str(), 0700);
    }
}

bool PathExists(const std::wstring& path) {
    return !path.empty() && ::access(WideToAnsi(path.c_str()).c_str(), F_OK) == 0;
}

bool FileHasContent(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    struct stat info {};
    bool result = ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
                  std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) > 0;
    std::fclose(file);
    return result;
}

void DeleteFolderContents(const std::wstring& folder, bool removeFolder) {
    if (folder.empty()) {
        return;
    }
    std::string path = NarrowPath(folder);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // A folder that is itself a symbolic link is not cleared through the
    // link; with removeFolder set the link goes, as any link inside would.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISLNK(info.st_mode)) {
        if (removeFolder) {
            ::unlink(path.c_str());
        }
        return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ClearFolder(fd, removeFolder);
    if (removeFolder) {
        ::rmdir(path.c_str());
    }
}
