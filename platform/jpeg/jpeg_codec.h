#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qs::jpeg {

// The order of one pixel's bytes.
enum class PixelLayout {
    kGray, // one byte
    kBgr,  // blue, green, red: the order of the program's camera frames and screenshots
    kRgb,  // red, green, blue
};

// Pixels the caller owns, read in place: height rows of width pixels, the first row at
// firstRow and each next one rowStepBytes further on. The step lets a picture be a part cut
// out of a larger one (a step longer than a row) or be stored bottom row first (the last
// row's address and a negative step).
struct PixelRows {
    const unsigned char* firstRow = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t rowStepBytes = 0;
    PixelLayout layout = PixelLayout::kBgr;
};

// Encodes the pixels as a baseline JPEG at quality (1 to 100; libjpeg takes a value outside as
// the nearest end): libjpeg's standard tables scaled to the quality, colour with the chroma
// halved both ways (4:2:0), the standard Huffman tables. These are the settings OpenCV's JPEG
// writer uses when only a quality is given, so a picture keeps the bytes it always had. False
// (error filled, bytes empty) when there are no pixels or libjpeg fails.
bool Encode(const PixelRows& pixels, int quality, std::string& bytes, std::string& error);

struct DecodedPixels {
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::kBgr;
    std::vector<unsigned char> pixels; // rows packed, top row first
};

// Decodes a JPEG into pixels of the layout asked for; libjpeg converts colour to gray and gray
// to colour. A JPEG cut short decodes with its missing rows filled in, as libjpeg does; a
// camera's damaged sample is still a picture. False (error filled) when the bytes hold no
// picture libjpeg can read.
bool Decode(const unsigned char* bytes, size_t size, PixelLayout layout, DecodedPixels& decoded,
            std::string& error);

} // namespace qs::jpeg
