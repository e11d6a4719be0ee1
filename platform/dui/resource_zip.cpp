/*
 * Keeps a process-wide table of embedded byte ranges keyed by name and type, guarded by one mutex,
 * and reads single entries out of a zip archive held in memory. ReadZipEntry gives minizip file
 * callbacks that treat the byte range as a read-only file. It walks the archive's entries
 * comparing normalised names and inflates the first match whole. Registered bytes are not copied:
 * FindResource returns the same pointer and size that were registered.
 */
#include "platform/dui/resource_zip.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace dui {

namespace {

// Function-local statics are built on first use, whichever caller reaches them first.
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::pair<std::wstring, std::wstring>, ResourceBytes>& Registry() {
    static std::map<std::pair<std::wstring, std::wstring>, ResourceBytes> registry;
    return registry;
}

// minizip reads through these callbacks from a byte range instead of a file.
struct MemoryFile {
    const unsigned char* data = nullptr;
    ZPOS64_T size = 0;
    ZPOS64_T position = 0;
};

// Each open makes its own cursor over the shared range, freed by CloseMemory; the file name is
// ignored and write modes are refused.
voidpf ZCALLBACK OpenMemory(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) {
        return nullptr;
    }
    auto* source = static_cast<MemoryFile*>(opaque);
    return new MemoryFile{source->data, source->size, 0};
}

// Copies at most what is left after the cursor; at or past the end it copies nothing and returns
// 0.
uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<MemoryFile*>(stream);
    const ZPOS64_T left = file->size - std::min(file->position, file->size);
    const uLong count = static_cast<uLong>(std::min<ZPOS64_T>(left, size));
    std::memcpy(buffer, file->data + file->position, count);
    file->position += count;
    return count;
}

uLong ZCALLBACK WriteMemory(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK TellMemory(voidpf, voidpf stream) {
    return static_cast<MemoryFile*>(stream)->position;
}

// A target beyond the end fails with -1 and leaves the cursor where it was; seeking exactly to the
// end is allowed.
long ZCALLBACK SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<MemoryFile*>(stream);
    ZPOS64_T base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = file->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = file->size;
        break;
    default:
        return -1;
    }
    if (base + offset > file->size) {
        return -1;
    }
    file->position = base + offset;
    return 0;
}

int ZCALLBACK CloseMemory(voidpf, voidpf stream) {
    delete static_cast<MemoryFile*>(stream);
    return 0;
}

int ZCALLBACK ErrorMemory(voidpf, voidpf) {
    return 0;
}

struct UnzipCloser {
    void operator()(void* handle) const { unzClose(handle); }
};

// Makes stored and wanted names comparable: ".\\a\\b.xml" becomes "./a/b.xml", then "a/b.xml";
// "//x" becomes "x".
std::string NormaliseName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.rfind("./", 0) == 0) {
        name.erase(0, 2);
    }
    while (!name.empty() && name[0] == '/') {
        name.erase(0, 1);
    }
    return name;
}

} // namespace

void RegisterResource(const std::wstring& name, const std::wstring& type, const void* data,
                      std::size_t size) {
    std::lock_guard lock(RegistryMutex());
    // Registering the same name and type again replaces the earlier range.
    Registry()[{name, type}] = {static_cast<const unsigned char*>(data), size};
}

void UnregisterResource(const std::wstring& name, const std::wstring& type) {
    std::lock_guard lock(RegistryMutex());
    Registry().erase({name, type});
}

std::optional<ResourceBytes> FindResource(const std::wstring& name, const std::wstring& type) {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find({name, type});
    if (it == Registry().end()) {
        return std::nullopt;
    }
    return it->second;
}

bool ReadZipEntry(const void* zip, std::size_t zip_size, const std::string& name,
                  std::string* bytes) {
    if (zip == nullptr || zip_size == 0 || bytes == nullptr) {
        return false;
    }
    MemoryFile source{static_cast<const unsigned char*>(zip), zip_size, 0};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = &OpenMemory;
    functions.zread_file = &ReadMemory;
    functions.zwrite_file = &WriteMemory;
    functions.ztell64_file = &TellMemory;
    functions.zseek64_file = &SeekMemory;
    functions.zclose_file = &CloseMemory;
    functions.zerror_file = &ErrorMemory;
    functions.opaque = &source;
    // The cursor source lives on this stack frame, so the archive must be closed before returning;
    // the unique_ptr does that on every path.
    std::unique_ptr<void, UnzipCloser> archive(unzOpen2_64("memory", &functions));
    if (!archive) {
        return false;
    }
    const std::string wanted = NormaliseName(name);
    if (unzGoToFirstFile(archive.get()) != UNZ_OK) {
        return false;
    }
    do {
        unz_file_info64 info{};
        char stored[1024];
        if (unzGetCurrentFileInfo64(archive.get(), &info, stored, sizeof stored, nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            return false;
        }
        // A continue in a do-while jumps to the loop condition, so it moves on to the next entry.
        if (NormaliseName(stored) != wanted) {
            continue;
        }
        // Layout files are small; a claimed size beyond this is a damaged archive.
        if (info.uncompressed_size > 64u * 1024u * 1024u) {
            return false;
        }
        if (unzOpenCurrentFile(archive.get()) != UNZ_OK) {
            return false;
        }
        std::string content(static_cast<std::size_t>(info.uncompressed_size), '\0');
        // An empty entry skips the read but is still closed; a read error, a short read or a
        // failed close all answer false.
        const int read = content.empty()
                             ? 0
                             : unzReadCurrentFile(archive.get(), content.data(),
                                                  static_cast<unsigned>(content.size()));
        const int closed = unzCloseCurrentFile(archive.get());
        if (read < 0 || static_cast<std::size_t>(read) != content.size() || closed != UNZ_OK) {
            return false;
        }
        *bytes = std::move(content);
        return true;
    } while (unzGoToNextFile(archive.get()) == UNZ_OK);
    // No entry matched, or stepping to the next entry failed.
    return false;
}

} // namespace dui
