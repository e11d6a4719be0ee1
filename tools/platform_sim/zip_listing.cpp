/*
 * Lists a zip held in memory. UnpackZip points minizip at callbacks that read from the caller's
 * string through a MemoryStream, then walks the entries in archive order and inflates each one
 * into a ZipEntry. Any failure to open, read or check an entry makes the whole result none, never
 * a partial list. The string is only read, and it must outlive the call.
 */
#include "tools/platform_sim/zip_listing.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform_sim {

namespace {

// minizip reads through these callbacks straight from the received bytes.
struct MemoryStream {
    const std::string* bytes = nullptr;
    ZPOS64_T position = 0;
};

// Returns the opaque pointer, which UnpackZip sets to its MemoryStream, so every other callback
// receives that stream; the file name and mode are ignored.
voidpf ZCALLBACK OpenMemory(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* memory = static_cast<MemoryStream*>(stream);
    const ZPOS64_T total = memory->bytes->size();
    if (memory->position >= total) {
        return 0;
    }
    // Copies at most what remains. With 100 bytes at position 90, a request for 64 returns 10, and
    // the next call returns 0 as end of data.
    const uLong count = static_cast<uLong>(std::min<ZPOS64_T>(size, total - memory->position));
    std::memcpy(buffer, memory->bytes->data() + memory->position, count);
    memory->position += count;
    return count;
}

// Writes report zero bytes written, since the archive is only ever read.
uLong ZCALLBACK WriteMemory(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK TellMemory(voidpf, voidpf stream) {
    return static_cast<MemoryStream*>(stream)->position;
}

long ZCALLBACK SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* memory = static_cast<MemoryStream*>(stream);
    ZPOS64_T base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = memory->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = memory->bytes->size();
        break;
    default:
        return -1;
    }
    // A target past the end fails with -1; seeking to exactly the size is allowed.
    if (base + offset > memory->bytes->size()) {
        return -1;
    }
    memory->position = base + offset;
    return 0;
}

int ZCALLBACK CloseMemory(voidpf, voidpf) {
    return 0;
}

int ZCALLBACK ErrorMemory(voidpf, voidpf) {
    return 0;
}

// Lets the unique_ptr close the archive on every return path, the early failures included.
struct UnzipClose {
    void operator()(void* file) const { unzClose(file); }
};

} // namespace

std::optional<std::vector<ZipEntry>> UnpackZip(const std::string& bytes) {
    MemoryStream stream{&bytes, 0};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenMemory;
    functions.zread_file = ReadMemory;
    functions.zwrite_file = WriteMemory;
    functions.ztell64_file = TellMemory;
    functions.zseek64_file = SeekMemory;
    functions.zclose_file = CloseMemory;
    functions.zerror_file = ErrorMemory;
    functions.opaque = &stream;

    // The name only reaches OpenMemory, which ignores it. The open gives null when the bytes hold
    // no readable zip directory.
    std::unique_ptr<void, UnzipClose> zip(unzOpen2_64("received.zip", &functions));
    if (!zip) {
        return std::nullopt;
    }
    std::vector<ZipEntry> entries;
    int result = unzGoToFirstFile(zip.get());
    while (result == UNZ_OK) {
        unz_file_info64 info{};
        // One byte is held back so that a longer name is cut and still ends in a zero byte.
        char name[1024] = {};
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name - 1, nullptr, 0, nullptr,
                                    0) != UNZ_OK ||
            unzOpenCurrentFile(zip.get()) != UNZ_OK) {
            return std::nullopt;
        }
        ZipEntry entry;
        entry.name = name;
        char buffer[16384];
        int read = 0;
        // Reads 16 KiB at a time until unzReadCurrentFile returns 0 at the entry's end or a
        // negative error, which stays in read for the check below.
        while ((read = unzReadCurrentFile(zip.get(), buffer, sizeof buffer)) > 0) {
            entry.content.append(buffer, static_cast<std::size_t>(read));
        }
        // A short or damaged entry fails its check when it is closed.
        if (unzCloseCurrentFile(zip.get()) != UNZ_OK || read < 0) {
            return std::nullopt;
        }
        entries.push_back(std::move(entry));
        result = unzGoToNextFile(zip.get());
    }
    // Only the end of the list is a clean finish, so an archive with no entries yields an empty
    // list. Any other code from moving between entries means a damaged directory.
    if (result != UNZ_END_OF_LIST_OF_FILE) {
        return std::nullopt;
    }
    return entries;
}

} // namespace platform_sim
