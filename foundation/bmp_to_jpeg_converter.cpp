#include "foundation/bmp_to_jpeg_converter.h"

#include "foundation/text_helpers.h"
#include "platform/jpeg/jpeg_codec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr uint32_t kPaletteBytes = 256 * 4;
constexpr int kJpegQuality = 50;
// Far above any screen, far below what would exhaust memory: a header that
// claims more is not a screenshot.
constexpr uint64_t kMaxRgbBytes = 512ull * 1024 * 1024;

struct FileClose {
    void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    // Rows as stored in the file: bottom row first.
    std::vector<unsigned char> pixels;
};

bool ReadAt(FILE* file, uint64_t offset, unsigned char* buffer, size_t bytes) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           fread(buffer, 1, bytes, file) == bytes;
}

// Reads the pixels into RGB. Every size is checked against the file, so a
// damaged or truncated header fails here instead of giving garbage pixels.
bool ReadBmp(const std::string& path, RgbImage& image) {
    FilePtr file(fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const uint64_t fileBytes = static_cast<uint64_t>(info.st_size);

    unsigned char headers[kFileHeaderBytes + kInfoHeaderBytes];
    if (!ReadAt(file.get(), 0, headers, sizeof headers)) {
        return false;
    }
    const uint32_t pixelOffset = Le32(headers + 10);
    const auto width = static_cast<int32_t>(Le32(headers + 18));
    const auto height = static_cast<int32_t>(Le32(headers + 22));
    const uint16_t bitsPerPixel = Le16(headers + 28);
    if (width <= 0 || height <= 0) {
        return false;
    }
    if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        return false;
    }

    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
    const uint64_t rgbBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
    if (rgbBytes > kMaxRgbBytes || pixelOffset > fileBytes ||
        rowBytes * static_cast<uint64_t>(height) > fileBytes - pixelOffset) {
        return false;
    }

    unsigned char palette[kPaletteBytes];
    if (bitsPerPixel == 8) {
        if (pixelOffset < kPaletteBytes || pixelOffset - kPaletteBytes < 54 ||
            !ReadAt(file.get(), pixelOffset - kPaletteBytes, palette, sizeof palette)) {
            return false;
        }
    }

    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.pixels.resize(rgbBytes);
    std::vector<unsigned char> row(rowBytes);
    if (fseeko(file.get(), static_cast<off_t>(pixelOffset), SEEK_SET) != 0) {
        return false;
    }
    unsigned char* out = image.pixels.data();
    for (uint32_t y = 0; y < image.height; ++y) {
        if (fread(row.data(), 1, row.size(), file.get()) != row.size()) {
            return false;
        }
        for (uint32_t x = 0; x < image.width; ++x, out += 3) {
            const unsigned char* in = nullptr;
            switch (bitsPerPixel) {
            case 8:
                in = palette + 4 * static_cast<size_t>(row[x]);
                break;
            case 24:
                in = row.data() + 3 * static_cast<size_t>(x);
                break;
            default:
                in = row.data() + 4 * static_cast<size_t>(x);
                break;
            }
            // Stored blue, green, red; JPEG wants red, green, blue.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return true;
}

bool Compress(FILE* out, const RgbImage& image) {
    // The file's rows run bottom-up; the JPEG's run top-down: the rows are read from the last
    // one backwards.
    const auto stride = static_cast<std::ptrdiff_t>(image.width) * 3;
    const qs::jpeg::PixelRows pixels{image.pixels.data() + (image.height - 1) * stride,
                                     static_cast<int>(image.width), static_cast<int>(image.height),
                                     -stride, qs::jpeg::PixelLayout::kRgb};
    std::string bytes;
    std::string error;
    return qs::jpeg::Encode(pixels, kJpegQuality, bytes, error) &&
           fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

} // namespace

CBmpToJpegConverter& CBmpToJpegConverter::Instance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CBmpToJpegConverter& converter = *new CBmpToJpegConverter;
    return converter;
}

bool CBmpToJpegConverter::Convert(const std::wstring& path) const {
    const std::string bmpPath = WideToUtf8(path);
    if (bmpPath.empty()) {
        return false;
    }
    RgbImage image;
    if (!ReadBmp(bmpPath, image)) {
        return false;
    }

    // The JPEG goes to a file of its own beside the BMP (same folder, so the
    // rename cannot cross file systems) and replaces the BMP only when it is
    // complete; a failure part-way must not cost the screenshot.
    std::string tempPath = bmpPath + ".XXXXXX";
    const int fd = mkstemp(tempPath.data());
    if (fd < 0) {
        return false;
    }
    FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        unlink(tempPath.c_str());
        return false;
    }
    bool written = Compress(out, image);
    written = fflush(out) == 0 && written;
    written = fclose(out) == 0 && written;
    if (!written || rename(tempPath.c_str(), bmpPath.c_str()) != 0) {
        unlink(tempPath.c_str());
        return false;
    }
    return true;
}
