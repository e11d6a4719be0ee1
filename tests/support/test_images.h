#pragma once

// Pictures the tests read and write: PNG through libpng, JPEG through the program's own JPEG
// layer, so that no test program loads OpenCV's image-file library and the dozens of libraries
// it brings. Pictures are cv::Mat of 8-bit pixels, BGR or gray, as the program's frames are.

#include <opencv2/core.hpp>

#include <filesystem>
#include <string_view>
#include <vector>

namespace qs::test {

enum class ImageColor { kBgr, kGray };

// The picture of PNG or JPEG bytes (told apart by their first bytes), such as an upload's file
// part; empty when they hold neither. Gray is the luma of the colours, as OpenCV read it.
cv::Mat DecodeImage(std::string_view bytes, ImageColor color = ImageColor::kBgr);

// The picture of a PNG or JPEG file; empty when it cannot be read as either.
cv::Mat ReadImage(const std::filesystem::path& file, ImageColor color = ImageColor::kBgr);

// JPEG bytes of an 8-bit BGR or gray picture at quality 95, the quality of the program's photos.
bool EncodeJpeg(const cv::Mat& picture, std::vector<unsigned char>& bytes);

// Writes an 8-bit BGR or gray picture over file, in place: as a JPEG at quality 95 when the
// name ends in .jpg or .jpeg, as a PNG when it ends in .png. False for another name or when the
// file cannot be written whole.
bool WriteImage(const std::filesystem::path& file, const cv::Mat& picture);

} // namespace qs::test
