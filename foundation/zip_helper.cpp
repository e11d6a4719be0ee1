#include "foundation/zip_helper.h"

#include "foundation/text_helpers.h"
#include "platform/files/file_descriptor.h"

#include <minizip/zip.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
// Bit 11 of the entry flags: the name is UTF-8, which every narrow name is here.
constexpr uLong kUtf8NameFlag = 1u << 11;
constexpr ZPOS64_T kZip64Threshold = 0xffffffffu;

struct DirClose {
    void operator()(DIR* dir) const { closedir(dir); }
};

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
    bool Is(const struct stat& info) const {
        return known && info.st_dev == device && info.st_ino == inode;
    }
};

class FolderPacker {
public:
    FolderPacker(zipFile zip, FileId excluded) : zip_(zip), excluded_(excluded) {}

    bool broken() const { return broken_; }

    // Adds the entries of the open folder under prefix; takes the descriptor.
    bool Walk(int folderFd, const std::string& prefix) {
        std::unique_ptr<DIR, DirClose> dir(fdopendir(folderFd));
        if (!dir) {
            close(folderFd);
            return false;
        }
        // Names sorted, so the same folder always packs the same way.
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir.get())) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            AddEntry(dirfd(dir.get()), name, prefix.empty() ? name : prefix + "/" + name);
        }
        return true;
    }

private:
    void AddEntry(int folderFd, const std::string& name, const std::string& entryName) {
        struct stat info {};
        // Links are looked at, never through: a link to a folder outside (or
        // to a parent) must not pull foreign files or a loop into the package.
        if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            excluded_.Is(info)) {
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!OpenEntry(entryName + "/", 0, false)) {
                return;
            }
            CloseEntry();
            const int sub =
                openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                Walk(sub, entryName);
            }
        } else if (S_ISREG(info.st_mode)) {
            AddFile(folderFd, name, entryName, info);
        }
        // Links, pipes, sockets and devices are skipped: reading a pipe could
        // block the packing for ever.
    }

    void AddFile(int folderFd, const std::string& name, const std::string& entryName,
                 const struct stat& info) {
        if (!OpenEntry(entryName, Z_DEFLATED,
                       static_cast<ZPOS64_T>(info.st_size) >= kZip64Threshold)) {
            return;
        }
        qs::files::FileDescriptor file(
            openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat opened {};
        // The file may have been swapped for something else since it was
        // looked at; only a regular file is read. One that cannot be opened
        // keeps its entry, empty.
        if (file.get() >= 0 && fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode)) {
            std::vector<char> chunk(kChunkBytes);
            for (;;) {
                const ssize_t got = read(file.get(), chunk.data(), chunk.size());
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    break;
                }
                if (zipWriteInFileInZip(zip_, chunk.data(), static_cast<unsigned>(got)) != ZIP_OK) {
                    broken_ = true;
                    break;
                }
            }
        }
        CloseEntry();
    }

    bool OpenEntry(const std::string& entryName, int method, bool zip64) {
        const bool ascii = std::all_of(entryName.begin(), entryName.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // No time stamp, attributes, extra fields or comment in any entry.
        zip_fileinfo fileInfo{};
        const int result = zipOpenNewFileInZip4_64(
            zip_, entryName.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr, method,
            method == 0 ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
            Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : kUtf8NameFlag, zip64 ? 1 : 0);
        if (result != ZIP_OK) {
            broken_ = true;
            return false;
        }
        return true;
    }

    void CloseEntry() {
        if (zipCloseFileInZip(zip_) != ZIP_OK) {
            broken_ = true;
        }
    }

    zipFile zip_;
    FileId excluded_;
    bool broken_ = false;
};

} // namespace

CZipHelper& CZipHelper::Instance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CZipHelper& helper = *new CZipHelper;
    return helper;
}

bool CZipHelper::ZipFolder(const std::wstring& folder, const std::wstring& zipPath) const {
    const std::string zipText = WideToAnsi(zipPath);
    if (zipText.empty()) {
        return false;
    }
    zipFile zip = zipOpen64(zipText.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return false;
    }
    // The zip is recognised by its identity, not by its spelling, so
    // "/data//x.zip" or a path through a link still leaves it out.
    FileId excluded;
    struct stat zipInfo {};
    if (stat(zipText.c_str(), &zipInfo) == 0) {
        excluded = FileId{zipInfo.st_dev, zipInfo.st_ino, true};
    }

    std::string folderText = WideToAnsi(folder);
    if (!folderText.empty() && folderText.back() == '/') {
        folderText.pop_back();
    }
    bool walked = false;
    FolderPacker packer(zip, excluded);
    if (folderText.find('/') != std::string::npos) {
        const int fd = open(folderText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            walked = packer.Walk(fd, "");
        }
    }
    const bool closed = zipClose(zip, nullptr) == ZIP_OK;
    return closed && walked && !packer.broken();
}
