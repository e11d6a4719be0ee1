/*
 * Turns a captured screen image into 8-bit BGR or a BMP file, whatever its pixel layout. Both
 * paths first check the image with ValidImage, then read each pixel through PixelAt as a
 * little-endian integer and scale each colour channel to 8 bits through Channel using the image's
 * masks. A 32-bit image with the plain byte layout is copied row by row instead, and the file is
 * written bottom row first.
 */
#include "platform/screen/screen_capture.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qs::screen {

namespace {

// The value of one channel scaled to 8 bits.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
    if (mask == 0) {
        return 0;
    }
    // The mask's lowest set bit gives the shift and the shifted mask the channel's top value; for
    // a 5-bit red mask 0xf800, shift is 11 and max 31, and a value of 16 becomes (16 * 255 + 15) /
    // 31 = 132 while 31 becomes 255.
    const int shift = std::countr_zero(mask);
    const uint32_t max = mask >> shift;
    const uint32_t value = (pixel & mask) >> shift;
    return static_cast<uint8_t>(max == 255 ? value : (value * 255 + max / 2) / max);
}

uint32_t PixelAt(const ScreenImage& image, const uint8_t* row, int x) {
    switch (image.bitsPerPixel) {
    case 32: {
        uint32_t pixel;
        std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
        return pixel;
    }
    case 24: {
        const uint8_t* p = row + static_cast<size_t>(x) * 3;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16;
    }
    case 16: {
        uint16_t pixel;
        std::memcpy(&pixel, row + static_cast<size_t>(x) * 2, 2);
        return pixel;
    }
    default:
        // Not reached after ValidImage, which admits only 16, 24 and 32 bits.
        return 0;
    }
}

bool IsPlainBgrx(const ScreenImage& image) {
    return image.bitsPerPixel == 32 && image.redMask == 0xff0000 && image.greenMask == 0xff00 &&
           image.blueMask == 0xff;
}

void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

bool ValidImage(const ScreenImage& image) {
    if (image.width <= 0 || image.height <= 0) {
        return false;
    }
    if (image.bitsPerPixel != 16 && image.bitsPerPixel != 24 && image.bitsPerPixel != 32) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(image.width) * (image.bitsPerPixel / 8);
    // The stride must hold a whole row and the buffer every row, so PixelAt never reads past the
    // end.
    return image.stride >= rowBytes &&
           image.pixels.size() >= image.stride * static_cast<size_t>(image.height);
}

} // namespace

std::vector<uint8_t> ToBgr(const ScreenImage& image) {
    std::vector<uint8_t> bgr;
    if (!ValidImage(image)) {
        return bgr;
    }
    bgr.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; y++) {
        const uint8_t* row = image.pixels.data() + image.stride * y;
        uint8_t* out = bgr.data() + static_cast<size_t>(image.width) * 3 * y;
        for (int x = 0; x < image.width; x++) {
            const uint32_t pixel = PixelAt(image, row, x);
            out[3 * x] = Channel(pixel, image.blueMask);
            out[3 * x + 1] = Channel(pixel, image.greenMask);
            out[3 * x + 2] = Channel(pixel, image.redMask);
        }
    }
    return bgr;
}

bool WriteBmpFile(const ScreenImage& image, const std::string& path, std::string& error) {
    if (!ValidImage(image)) {
        error = "no screen image";
        return false;
    }
    const bool keep32 = image.bitsPerPixel == 32;
    const int bits = keep32 ? 32 : 24;
    // Rows of a BMP are padded to four bytes; the header and the data agree.
    const size_t stride = (static_cast<size_t>(image.width) * bits / 8 + 3) & ~size_t(3);
    const size_t dataSize = stride * static_cast<size_t>(image.height);
    // The BMP size fields are 32 bits wide, so the 54-byte header plus the data must fit in them.
    if (dataSize + 54 > 0xffffffffu) {
        error = "screen too large for a BMP file";
        return false;
    }
    // Fields left zero include the compression (none, plain RGB) and the resolution and palette
    // counts.
    uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    PutLe32(header + 2, static_cast<uint32_t>(54 + dataSize));
    PutLe32(header + 10, 54);
    PutLe32(header + 14, 40);
    PutLe32(header + 18, static_cast<uint32_t>(image.width));
    PutLe32(header + 22, static_cast<uint32_t>(image.height));
    PutLe16(header + 26, 1);
    PutLe16(header + 28, static_cast<uint16_t>(bits));
    PutLe32(header + 34, static_cast<uint32_t>(dataSize));

    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header;
    std::vector<uint8_t> row(stride, 0);
    // The plain layout already matches BMP's blue, green, red, unused byte order, and its rows
    // need no padding since width * 4 is a multiple of four.
    const bool plain = IsPlainBgrx(image);
    for (int y = image.height - 1; ok && y >= 0; y--) {
        const uint8_t* source = image.pixels.data() + image.stride * y;
        if (plain) {
            std::memcpy(row.data(), source, static_cast<size_t>(image.width) * 4);
        } else {
            const int bytes = bits / 8;
            for (int x = 0; x < image.width; x++) {
                const uint32_t pixel = PixelAt(image, source, x);
                uint8_t* out = row.data() + static_cast<size_t>(x) * bytes;
                out[0] = Channel(pixel, image.blueMask);
                out[1] = Channel(pixel, image.greenMask);
                out[2] = Channel(pixel, image.redMask);
                // The fourth byte of a re-packed 32-bit pixel is set to zero; the row's padding
                // bytes are never written, so they stay zero from the buffer's creation.
                if (bytes == 4) {
                    out[3] = 0;
                }
            }
        }
        ok = std::fwrite(row.data(), 1, stride, file.get()) == stride;
    }
    // Buffered bytes are flushed before answering so that a failed write shows here; the file
    // itself closes when the handle goes out of scope.
    if (std::fflush(file.get()) != 0) {
        ok = false;
    }
    if (!ok) {
        error = "cannot write " + path;
    }
    return ok;
}

} // namespace qs::screen
