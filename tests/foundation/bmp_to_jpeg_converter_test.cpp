/*
 * Writes BMP files by hand at 8, 24 and 32 bits per pixel, converts them in place, and checks the
 * result with libjpeg's own decoder. MakeBmp builds the file from Expected, and the decoded
 * colours are judged against that same function, so one picture definition feeds both sides. Each
 * case gets a fresh folder from ScopedTestFolders, so FolderNames can show that conversion leaves
 * exactly one file under the same name: the JPEG on success, or the untouched input on failure.
 * Broken headers and a picture too wide for JPEG must both be refused without changing the file.
 */
#include "foundation/bmp_to_jpeg_converter.h"

#include "tests/support/scoped_test_folders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Rgb = std::array<int, 3>;

// Writes v low byte first over the two bytes at the given position. Because replace swaps two
// bytes for two, the string length is unchanged, so the header slot must already exist.
void PutLe16(std::string& out, size_t at, uint16_t v) {
    const char bytes[2] = {char(v & 0xff), char(v >> 8)};
    out.replace(at, sizeof bytes, bytes, sizeof bytes);
}

// The four-byte form, also low byte first: 0x01020304 is stored as 04 03 02 01.
void PutLe32(std::string& out, size_t at, uint32_t v) {
    const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                           char(v >> 24)};
    out.replace(at, sizeof bytes, bytes, sizeof bytes);
}

// The colour of pixel (x, y), y counted from the top: three vertical bands
// (red, green, blue) over the top half and grey over the bottom half, so a
// slanted, flipped or colour-swapped result shows.
Rgb Expected(int x, int y, int width, int height) {
    if (y >= height / 2) {
        return {128, 128, 128};
    }
    // Picks the band from x: with width 35, x from 0 to 11 gives 0, 12 to 23 gives 1, and 24 to 34
    // gives 2.
    const int band = x * 3 / width;
    return band == 0 ? Rgb{220, 20, 20} : band == 1 ? Rgb{20, 220, 20} : Rgb{20, 20, 220};
}

// A bottom-up BMP of the test picture with 8 (palette), 24 or 32 bits per pixel.
std::string MakeBmp(int width, int height, int bits) {
    // An 8-bit file carries 256 four-byte palette entries after the 54 bytes of file and info
    // headers, so its pixels start at 1078. Only the first four entries are filled.
    const size_t paletteBytes = bits == 8 ? 1024 : 0;
    const size_t offset = 54 + paletteBytes;
    // Rows are padded to a multiple of four bytes. Width 35 at 24 bits needs 105 bytes and takes
    // 108; width 33 at 8 bits needs 33 and takes 36.
    const size_t rowBytes = (size_t(width) * bits + 31) / 32 * 4;
    std::string bmp(offset + rowBytes * height, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Fills the header fields at their BMP offsets: file size, pixel offset, info header size 40,
    // width, a positive height (bottom-up rows), one plane and the bit depth. Compression stays
    // zero from the initial fill.
    PutLe32(bmp, 2, uint32_t(bmp.size()));
    PutLe32(bmp, 10, uint32_t(offset));
    PutLe32(bmp, 14, 40);
    PutLe32(bmp, 18, uint32_t(width));
    PutLe32(bmp, 22, uint32_t(height));
    PutLe16(bmp, 26, 1);
    PutLe16(bmp, 28, uint16_t(bits));
    const std::array<Rgb, 4> palette = {Rgb{220, 20, 20}, Rgb{20, 220, 20}, Rgb{20, 20, 220},
                                        Rgb{128, 128, 128}};
    if (bits == 8) {
        for (size_t i = 0; i < palette.size(); ++i) {
            // Palette entries are stored blue, green, red, with the fourth byte left zero.
            bmp[54 + 4 * i] = char(palette[i][2]);
            bmp[54 + 4 * i + 1] = char(palette[i][1]);
            bmp[54 + 4 * i + 2] = char(palette[i][0]);
        }
    }
    for (int y = 0; y < height; ++y) {
        // Row 0 of the file is the bottom row of the picture; padding bytes
        // are set so that reading them as pixels would show.
        char* row = bmp.data() + offset + rowBytes * (height - 1 - y);
        // Padding begins after width*bits/8 bytes. At 32 bits there is none: width 33 gives 132
        // bytes, which is already the row length.
        for (size_t p = size_t(width) * bits / 8; p < rowBytes; ++p) {
            row[p] = char(0xff);
        }
        for (int x = 0; x < width; ++x) {
            const Rgb c = Expected(x, y, width, height);
            if (bits == 8) {
                for (size_t i = 0; i < palette.size(); ++i) {
                    // Every colour that Expected answers is one of the four palette entries, so
                    // each pixel finds its index here.
                    if (palette[i] == c) {
                        row[x] = char(i);
                    }
                }
            } else {
                char* px = row + x * (bits / 8);
                // Pixels are stored blue, green, red, so a converter that kept the file's byte
                // order would swap red and blue.
                px[0] = char(c[2]);
                px[1] = char(c[1]);
                px[2] = char(c[0]);
                if (bits == 32) {
                    // A non-zero fourth byte, which the expected colours do not depend on.
                    px[3] = char(0x7f);
                }
            }
        }
    }
    return bmp;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    // Finds pixel (x, y) in the tightly packed RGB rows, at three bytes per pixel.
    Rgb At(int x, int y) const {
        const size_t i = (size_t(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Decodes with libjpeg's own reader; only called on files that must be JPEGs.
Decoded DecodeJpeg(const fs::path& path) {
    Decoded out;
    // A file that cannot be opened gives a 0 by 0 result, which the size assertions then reject.
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return out;
    }
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    // The standard error manager ends the process on a libjpeg error, which is why this reader is
    // only used on files that must be valid.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // Asks for RGB output whatever the file's colour space, so rows come out at three bytes per
    // pixel, as At expects.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.rgb.resize(size_t(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline is read straight into its own place in out.rgb.
        JSAMPROW row = out.rgb.data() + size_t(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(file);
    return out;
}

bool Near(const Rgb& a, const Rgb& b) {
    for (int i = 0; i < 3; ++i) {
        // A tolerance of 40 per channel absorbs JPEG loss. It still tells the test colours apart,
        // because any two of them differ by at least 92 in some channel.
        if (std::abs(a[i] - b[i]) > 40) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    // Directory order is unspecified. That does not matter here, since the tests compare against a
    // single name or none.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A folder of its own, so the test can see every file the conversion leaves.
fs::path ImageFolder(const ScopedTestFolders& folders) {
    const fs::path folder = folders.Root() / "images";
    fs::create_directories(folder);
    return folder;
}

bool Convert(const fs::path& path) {
    // The converter works in place on the given path, which is why the tests read the same path
    // back afterwards.
    return CBmpToJpegConverter::Instance().Convert(path.wstring());
}

TEST(BmpToJpegConverterTest, ConvertsEachDepthUprightAndUnslanted) {
    struct Case {
        int width;
        int height;
        int bits;
    };
    // Widths 35 and 33 need row padding at 24 and 8 bits.
    for (const Case& c : {Case{35, 20, 24}, Case{33, 18, 32}, Case{34, 16, 8}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        ScopedTestFolders folders;
        const fs::path folder = ImageFolder(folders);
        // The name ends in .jpg although the file holds a BMP; the test expects the contents to
        // change under that same name.
        const fs::path path = folder / "screen.jpg";
        ScopedTestFolders::WriteFile(path, MakeBmp(c.width, c.height, c.bits));
        ASSERT_TRUE(Convert(path));
        const std::string bytes = ScopedTestFolders::ReadFile(path);
        ASSERT_GE(bytes.size(), 2u);
        // A converted file must begin with the JPEG start-of-image marker.
        EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8");
        // No temporary or leftover file may remain beside the result.
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"screen.jpg"});

        const Decoded jpeg = DecodeJpeg(path);
        ASSERT_EQ(jpeg.width, c.width);
        ASSERT_EQ(jpeg.height, c.height);
        // Sample the middle of each region, away from edges that JPEG blurs.
        const int top = c.height / 4;
        // With height 20 these are rows 5 and 15: one inside the colour bands and one inside the
        // grey half.
        const int bottom = c.height * 3 / 4;
        for (int band = 0; band < 3; ++band) {
            // Takes the centre column of each band. With width 35 these are x = 5, 17 and 29,
            // which fall in bands 0, 1 and 2.
            const int x = c.width * (2 * band + 1) / 6;
            EXPECT_TRUE(Near(jpeg.At(x, top), Expected(x, top, c.width, c.height)))
                << "band " << band;
            EXPECT_TRUE(Near(jpeg.At(x, bottom), Expected(x, bottom, c.width, c.height)))
                << "band " << band;
        }
    }
}

// Three pixels wide gives one pixel per band and 9 bytes per row, padded to 12; the .bmp name is
// converted in place as well.
TEST(BmpToJpegConverterTest, ConvertsAPictureThreePixelsWide) {
    ScopedTestFolders folders;
    const fs::path folder = ImageFolder(folders);
    const fs::path path = folder / "narrow.bmp";
    ScopedTestFolders::WriteFile(path, MakeBmp(3, 5, 24));
    ASSERT_TRUE(Convert(path));
    const Decoded jpeg = DecodeJpeg(path);
    EXPECT_EQ(jpeg.width, 3);
    EXPECT_EQ(jpeg.height, 5);
}

TEST(BmpToJpegConverterTest, LeavesAnUnusableFileAsItWas) {
    const std::string good = MakeBmp(8, 4, 24);
    // Takes bmp by value, so each call patches its own copy of good.
    auto patched = [&](size_t at, uint32_t value, std::string bmp) {
        PutLe32(bmp, at, value);
        return bmp;
    };
    std::string sixteenBits = good;
    // The field at offset 28 is the bit depth; this case expects 16 bits to be refused.
    PutLe16(sixteenBits, 28, 16);
    std::string smallPaletteOffset = MakeBmp(8, 4, 8);
    // Puts the pixel data 1000 bytes past the headers, short of the 1024 bytes that a full
    // 256-entry palette needs.
    PutLe32(smallPaletteOffset, 10, 54 + 1000);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"not a picture", "hello, this is not a bitmap at all, not even close to one"},
        {"headers cut short", good.substr(0, 40)},
        {"pixels cut short", good.substr(0, good.size() - 5)},
        {"16 bits per pixel", sixteenBits},
        {"top-down rows", patched(22, uint32_t(-4), good)},
        {"zero width", patched(18, 0, good)},
        {"pixel data beyond the file", patched(10, 1u << 30, good)},
        {"absurd size", patched(18, 1u << 30, patched(22, 1u << 30, good))},
        {"palette overlapping the headers", smallPaletteOffset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTestFolders folders;
        const fs::path folder = ImageFolder(folders);
        const fs::path path = folder / "screen.jpg";
        ScopedTestFolders::WriteFile(path, c.bytes);
        EXPECT_FALSE(Convert(path));
        // A refused file must keep its exact bytes and stay the only file in its folder.
        EXPECT_EQ(ScopedTestFolders::ReadFile(path), c.bytes);
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"screen.jpg"});
    }
    ScopedTestFolders folders;
    const fs::path folder = ImageFolder(folders);
    // A missing path and a directory are refused too, and no file appears in the folder.
    EXPECT_FALSE(Convert(folder / "missing.bmp"));
    EXPECT_FALSE(Convert(folder));
    EXPECT_TRUE(FolderNames(folder).empty());
}

TEST(BmpToJpegConverterTest, AJpegLibraryErrorReportsFailureAndKeepsTheBmp) {
    // Wider than JPEG allows: the library itself refuses it part-way, after
    // the output file was opened. The process must go on and the BMP stay.
    ScopedTestFolders folders;
    const fs::path folder = ImageFolder(folders);
    const fs::path path = folder / "wide.bmp";
    // A width of 70000 is beyond JPEG's 16-bit dimension limit, while the BMP itself stays valid
    // at 210000 bytes per row.
    const std::string bmp = MakeBmp(70000, 2, 24);
    ScopedTestFolders::WriteFile(path, bmp);
    EXPECT_FALSE(Convert(path));
    EXPECT_EQ(ScopedTestFolders::ReadFile(path), bmp);
    // Only the input is left; no output file survives under any other name.
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"wide.bmp"});
}

} // namespace
