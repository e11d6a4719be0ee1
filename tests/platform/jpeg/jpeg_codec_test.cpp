#include "platform/jpeg/jpeg_codec.h"

#include "tests/support/scoped_test_folders.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using qs::jpeg::DecodedPixels;
using qs::jpeg::PixelLayout;
using qs::jpeg::PixelRows;

int Channels(PixelLayout layout) {
    return layout == PixelLayout::kGray ? 1 : 3;
}

// A picture in a buffer of its own: rows of `width` pixels, `rowBytes` apart (longer than a
// row when the picture is a part of a wider one), top row first unless bottomUp.
struct Picture {
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::kBgr;
    size_t rowBytes = 0;
    bool bottomUp = false;
    std::vector<unsigned char> buffer;

    unsigned char* Row(int y) {
        const int stored = bottomUp ? height - 1 - y : y;
        return buffer.data() + static_cast<size_t>(stored) * rowBytes;
    }
    PixelRows Rows() {
        const auto step = static_cast<std::ptrdiff_t>(rowBytes);
        return {Row(0), width, height, bottomUp ? -step : step, layout};
    }
};

// Smooth ramps across and down, each channel its own, so that a row read from the wrong
// place or channels in the wrong order show up as large differences. Noise instead makes a
// JPEG that outgrows any first guess at its size. Bytes outside the picture are 0xEE.
Picture MakePicture(int width, int height, PixelLayout layout, int spareBytesPerRow, bool bottomUp,
                    bool noise = false) {
    Picture picture{width,    height,
                    layout,   static_cast<size_t>(width * Channels(layout) + spareBytesPerRow),
                    bottomUp, {}};
    picture.buffer.assign(picture.rowBytes * height, 0xEE);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = picture.Row(y);
        for (int x = 0; x < width; ++x) {
            const int ramps[3] = {x * 255 / width, y * 255 / height,
                                  255 - (x + y) * 127 / (width + height)};
            for (int c = 0; c < Channels(layout); ++c) {
                row[x * Channels(layout) + c] =
                    static_cast<unsigned char>(noise ? random() & 0xFF : ramps[c]);
            }
        }
    }
    return picture;
}

// The mean of |a - b| over every byte of the picture's pixels.
double MeanDifference(Picture& picture, const DecodedPixels& decoded) {
    const size_t rowBytes = static_cast<size_t>(picture.width) * Channels(picture.layout);
    double sum = 0;
    for (int y = 0; y < picture.height; ++y) {
        const unsigned char* want = picture.Row(y);
        const unsigned char* got = decoded.pixels.data() + y * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) {
            sum += std::abs(int(want[i]) - int(got[i]));
        }
    }
    return sum / double(rowBytes * picture.height);
}

std::string Encoded(const PixelRows& rows, int quality = 95) {
    std::string bytes, error;
    EXPECT_TRUE(qs::jpeg::Encode(rows, quality, bytes, error)) << error;
    return bytes;
}

DecodedPixels Decoded(const std::string& bytes, PixelLayout layout) {
    DecodedPixels decoded;
    std::string error;
    EXPECT_TRUE(qs::jpeg::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                 layout, decoded, error))
        << error;
    return decoded;
}

// The segments of a JPEG by marker, each with its payload (after the length); the scan's
// entropy-coded data is not walked.
struct Segment {
    uint8_t marker;
    std::string payload;
};
std::vector<Segment> Segments(const std::string& bytes) {
    std::vector<Segment> segments;
    size_t at = 2; // past SOI
    while (at + 4 <= bytes.size() && uint8_t(bytes[at]) == 0xFF) {
        const uint8_t marker = uint8_t(bytes[at + 1]);
        const size_t length = (uint8_t(bytes[at + 2]) << 8) | uint8_t(bytes[at + 3]);
        segments.push_back({marker, bytes.substr(at + 4, length - 2)});
        if (marker == 0xDA) { // start of scan
            break;
        }
        at += 2 + length;
    }
    return segments;
}

TEST(JpegCodecTest, PicturesComeBackWithTheirSizeAndCloseToTheirPixels) {
    struct Case {
        const char* what;
        int width, height;
        PixelLayout layout;
        int spareBytesPerRow;
        bool bottomUp;
        int quality;
        double maxMeanDifference;
    };
    const Case cases[] = {
        {"a BGR camera frame", 640, 480, PixelLayout::kBgr, 0, false, 95, 2.0},
        {"an RGB picture of odd size", 37, 23, PixelLayout::kRgb, 0, false, 95, 3.0},
        {"a gray picture", 64, 48, PixelLayout::kGray, 0, false, 95, 2.0},
        {"a part of a wider picture", 301, 211, PixelLayout::kBgr, 3 * 57 + 5, false, 95, 2.0},
        {"rows stored bottom-up", 120, 90, PixelLayout::kRgb, 0, true, 50, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture picture = MakePicture(c.width, c.height, c.layout, c.spareBytesPerRow, c.bottomUp);
        const std::string bytes = Encoded(picture.Rows(), c.quality);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");             // start of image
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9"); // end of image
        const DecodedPixels decoded = Decoded(bytes, c.layout);
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        ASSERT_EQ(decoded.pixels.size(), size_t(c.width) * c.height * Channels(c.layout));
        EXPECT_LT(MeanDifference(picture, decoded), c.maxMeanDifference);
    }
}

TEST(JpegCodecTest, APictureLargerThanTheFirstBufferIsWrittenWhole) {
    // Gray: noise keeps its detail, which halved chroma would average away.
    Picture noise = MakePicture(800, 600, PixelLayout::kGray, 0, false, true);
    const std::string bytes = Encoded(noise.Rows(), 100);
    ASSERT_GT(bytes.size(), 256u * 1024u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
    EXPECT_LT(MeanDifference(noise, Decoded(bytes, PixelLayout::kGray)), 2.0);
}

// The luma a JPEG keeps does not depend on how the decoder orders colours, so it shows
// whether the encoder took blue for blue; a JPEG from another encoder shows the same of
// the decoder.
TEST(JpegCodecTest, ColoursKeepTheirChannels) {
    struct Case {
        const char* what;
        unsigned char blue, green, red;
        int luma; // 0.299 R + 0.587 G + 0.114 B
    };
    const Case cases[] = {
        {"red", 0, 0, 255, 76},
        {"blue", 255, 0, 0, 29},
        {"green", 0, 255, 0, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned char bgr[3] = {c.blue, c.green, c.red};
        std::vector<unsigned char> pixels;
        for (int i = 0; i < 32 * 16; ++i) {
            pixels.insert(pixels.end(), bgr, bgr + 3);
        }
        const std::string bytes = Encoded({pixels.data(), 32, 16, 32 * 3, PixelLayout::kBgr});
        EXPECT_NEAR(Decoded(bytes, PixelLayout::kGray).pixels[200], c.luma, 2);
        const DecodedPixels colour = Decoded(bytes, PixelLayout::kBgr);
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(colour.pixels[600 + channel], bgr[channel], 3) << "channel " << channel;
        }
    }

    ScopedTestFolders folders;
    const auto red =
        MakeTestMedia(folders.Root() / "red.jpg", "color=c=red:s=64x48", "-frames:v 1");
    std::ifstream in(red, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const DecodedPixels bgr = Decoded(bytes, PixelLayout::kBgr);
    ASSERT_EQ(bgr.width, 64);
    const unsigned char* centre = bgr.pixels.data() + (24 * 64 + 32) * 3;
    EXPECT_LT(centre[0], 8);
    EXPECT_LT(centre[1], 8);
    EXPECT_GT(centre[2], 247);
}

// The program's photos were written by OpenCV with only a quality given; they stay baseline,
// with 4:2:0 chroma and the standard Huffman tables.
TEST(JpegCodecTest, TheJpegIsBaselineWithHalvedChromaAndStandardTables) {
    Picture colour = MakePicture(64, 48, PixelLayout::kBgr, 0, false);
    Picture gray = MakePicture(64, 48, PixelLayout::kGray, 0, false);
    struct Case {
        const char* what;
        Picture& picture;
        std::vector<uint8_t> samplings; // per component: horizontal << 4 | vertical
    };
    const Case cases[] = {{"colour", colour, {0x22, 0x11, 0x11}}, {"gray", gray, {0x11}}};
    // The standard luma DC table's counts of codes of each length, 1 to 16 bits.
    const std::string standardLumaDc{
        "\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00", 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Segment> segments = Segments(Encoded(c.picture.Rows()));
        const Segment* frame = nullptr;
        const Segment* firstTable = nullptr;
        for (const Segment& segment : segments) {
            EXPECT_NE(segment.marker, 0xC2) << "progressive";
            if (segment.marker == 0xC0) {
                frame = &segment;
            }
            if (segment.marker == 0xC4 && firstTable == nullptr) {
                firstTable = &segment;
            }
        }
        ASSERT_NE(frame, nullptr) << "no baseline frame header";
        ASSERT_EQ(size_t(uint8_t(frame->payload[5])), c.samplings.size());
        for (size_t i = 0; i < c.samplings.size(); ++i) {
            EXPECT_EQ(uint8_t(frame->payload[6 + 3 * i + 1]), c.samplings[i]) << "component " << i;
        }
        ASSERT_NE(firstTable, nullptr);
        EXPECT_EQ(uint8_t(firstTable->payload[0]), 0x00); // DC table 0
        EXPECT_EQ(firstTable->payload.substr(1, 16), standardLumaDc);
    }
}

TEST(JpegCodecTest, BytesWithoutAPictureAreRefusedAndAPictureCutShortStillDecodes) {
    Picture picture = MakePicture(160, 120, PixelLayout::kBgr, 0, false);
    const std::string whole = Encoded(picture.Rows());
    struct Case {
        const char* what;
        std::string bytes;
        bool decodes;
    };
    const Case cases[] = {
        {"nothing", "", false},
        {"not a JPEG", "GIF89a and more", false},
        {"the tables without a frame", whole.substr(0, 100), false},
        {"half a JPEG", whole.substr(0, whole.size() / 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedPixels decoded;
        decoded.width = 99;
        std::string error;
        const bool decodes =
            qs::jpeg::Decode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                             PixelLayout::kBgr, decoded, error);
        EXPECT_EQ(decodes, c.decodes) << error;
        if (decodes) {
            EXPECT_EQ(decoded.width, 160);
            EXPECT_EQ(decoded.height, 120);
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(decoded.width, 0);
            EXPECT_TRUE(decoded.pixels.empty());
        }
    }
}

// libjpeg's errors come back as a failure with its text; the process goes on.
TEST(JpegCodecTest, PixelsLibjpegRefusesFailWithItsReason) {
    std::string bytes = "left over";
    std::string error;
    EXPECT_FALSE(qs::jpeg::Encode({}, 95, bytes, error));
    EXPECT_EQ(error, "no pixels");
    EXPECT_TRUE(bytes.empty());

    // Wider than a JPEG can be.
    std::vector<unsigned char> row(70000 * 3, 0x80);
    bytes = "left over";
    EXPECT_FALSE(qs::jpeg::Encode({row.data(), 70000, 1, 0, PixelLayout::kBgr}, 95, bytes, error));
    EXPECT_NE(error.find("65500"), std::string::npos) << error;
    EXPECT_TRUE(bytes.empty());
}

} // namespace
