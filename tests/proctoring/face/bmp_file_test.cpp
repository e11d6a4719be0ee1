#include "platform/screen/screen_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// A screen image of the given depth whose pixel (x, y) has red x, green y, blue 7.
qs::screen::ScreenImage Gradient(int width, int height, int bits) {
    qs::screen::ScreenImage image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bits;
    const int bytes = bits / 8;
    image.stride = static_cast<size_t>(width) * bytes + 5; // servers may pad rows
    image.pixels.assign(image.stride * height, 0xEE);
    if (bits == 16) {
        image.redMask = 0xF800;
        image.greenMask = 0x07E0;
        image.blueMask = 0x001F;
    } else {
        image.redMask = 0xFF0000;
        image.greenMask = 0x00FF00;
        image.blueMask = 0x0000FF;
    }
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint8_t* p = image.pixels.data() + image.stride * y + static_cast<size_t>(x) * bytes;
            if (bits == 16) {
                const uint16_t v = static_cast<uint16_t>((x >> 3) << 11 | (y >> 2) << 5 | (7 >> 3));
                std::memcpy(p, &v, 2);
            } else {
                p[0] = 7;
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(x);
                if (bytes == 4) {
                    p[3] = 0xAB;
                }
            }
        }
    }
    return image;
}

TEST(ScreenBmpFile, RowsArePaddedAlikeInTheHeaderAndTheDataForEveryDepth) {
    struct Case {
        int bits;
        int width;
        int bmpBits;
    };
    const fs::path folder = fs::temp_directory_path();
    for (const Case& c : {Case{32, 37, 32}, Case{24, 1366 / 10 + 1, 24}, Case{24, 3, 24},
                          Case{16, 35, 24}, Case{16, 2, 24}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, width " + std::to_string(c.width));
        const int height = 9;
        const qs::screen::ScreenImage image = Gradient(c.width, height, c.bits);
        const fs::path path = folder / ("qs-bmp-" + std::to_string(getpid()) + ".bmp");
        std::string error;
        ASSERT_TRUE(qs::screen::WriteBmpFile(image, path.string(), error)) << error;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        fs::remove(path);
        const size_t stride = (static_cast<size_t>(c.width) * c.bmpBits / 8 + 3) / 4 * 4;
        ASSERT_EQ(bytes.size(), 54 + stride * height);
        EXPECT_EQ(Le32(bytes, 2), bytes.size());
        EXPECT_EQ(Le32(bytes, 18), static_cast<uint32_t>(c.width));
        EXPECT_EQ(Le32(bytes, 22), static_cast<uint32_t>(height));
        EXPECT_EQ(static_cast<unsigned char>(bytes[28]), c.bmpBits);
        EXPECT_EQ(Le32(bytes, 34), stride * height);
        // Bottom-up rows: the file's first row is the image's last.
        const int x = c.width - 1, y = height - 1;
        const size_t at = 54 + stride * 0 + static_cast<size_t>(x) * (c.bmpBits / 8);
        const uint8_t red = static_cast<uint8_t>(bytes[at + 2]);
        const uint8_t green = static_cast<uint8_t>(bytes[at + 1]);
        if (c.bits == 16) {
            EXPECT_NEAR(red, (x >> 3) * 255 / 31, 1);
            EXPECT_NEAR(green, (y >> 2) * 255 / 63, 1);
        } else {
            EXPECT_EQ(red, x);
            EXPECT_EQ(green, y);
            EXPECT_EQ(static_cast<uint8_t>(bytes[at]), 7);
        }
    }
}

TEST(ScreenBmpFile, ImagesThatDoNotHoldTheirRowsAreRefused) {
    qs::screen::ScreenImage image = Gradient(10, 4, 32);
    image.pixels.resize(image.pixels.size() - 1);
    std::string error;
    const fs::path path = fs::temp_directory_path() / "qs-bmp-short.bmp";
    EXPECT_FALSE(qs::screen::WriteBmpFile(image, path.string(), error));
    qs::screen::ScreenImage odd = Gradient(10, 4, 32);
    odd.bitsPerPixel = 8;
    EXPECT_FALSE(qs::screen::WriteBmpFile(odd, path.string(), error));
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
