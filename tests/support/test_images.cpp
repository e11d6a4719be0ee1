#include "tests/support/test_images.h"

#include "platform/jpeg/jpeg_codec.h"

#include <opencv2/imgproc.hpp>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace qs::test {

namespace {

constexpr int kJpegQuality = 95;

bool StartsWith(std::string_view bytes, std::string_view signature) {
    return bytes.substr(0, signature.size()) == signature;
}

bool IsPicture(const cv::Mat& picture) {
    return !picture.empty() && picture.dims == 2 &&
           (picture.type() == CV_8UC3 || picture.type() == CV_8UC1);
}

cv::Mat Colored(cv::Mat bgr, ImageColor color) {
    if (color == ImageColor::kBgr) {
        return bgr;
    }
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

cv::Mat DecodePng(std::string_view bytes, ImageColor color) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return {};
    }
    png.format = PNG_FORMAT_BGR;
    cv::Mat bgr(static_cast<int>(png.height), static_cast<int>(png.width), CV_8UC3);
    if (!png_image_finish_read(&png, nullptr, bgr.data, static_cast<png_int_32>(bgr.step[0]),
                               nullptr)) {
        png_image_free(&png);
        return {};
    }
    return Colored(bgr, color);
}

cv::Mat DecodeJpeg(std::string_view bytes, ImageColor color) {
    const auto layout =
        color == ImageColor::kGray ? qs::jpeg::PixelLayout::kGray : qs::jpeg::PixelLayout::kBgr;
    qs::jpeg::DecodedPixels decoded;
    std::string error;
    if (!qs::jpeg::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          layout, decoded, error)) {
        return {};
    }
    const int type = color == ImageColor::kGray ? CV_8UC1 : CV_8UC3;
    return cv::Mat(decoded.height, decoded.width, type, decoded.pixels.data()).clone();
}

bool EncodeJpegBytes(const cv::Mat& picture, std::string& bytes) {
    if (!IsPicture(picture)) {
        return false;
    }
    const qs::jpeg::PixelRows pixels{
        picture.ptr(0), picture.cols, picture.rows, static_cast<std::ptrdiff_t>(picture.step[0]),
        picture.channels() == 1 ? qs::jpeg::PixelLayout::kGray : qs::jpeg::PixelLayout::kBgr};
    std::string error;
    return qs::jpeg::Encode(pixels, kJpegQuality, bytes, error);
}

bool EncodePng(const cv::Mat& picture, std::string& bytes) {
    if (!IsPicture(picture)) {
        return false;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(picture.cols);
    png.height = static_cast<png_uint_32>(picture.rows);
    png.format = picture.channels() == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_BGR;
    const auto stride = static_cast<png_int_32>(picture.step[0]);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, picture.data, stride, nullptr)) {
        return false;
    }
    bytes.resize(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, picture.data, stride, nullptr)) {
        return false;
    }
    bytes.resize(size);
    return true;
}

std::string LowerExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

cv::Mat DecodeImage(std::string_view bytes, ImageColor color) {
    if (StartsWith(bytes, "\x89PNG\r\n\x1a\n")) {
        return DecodePng(bytes, color);
    }
    if (StartsWith(bytes, "\xff\xd8")) {
        return DecodeJpeg(bytes, color);
    }
    return {};
}

cv::Mat ReadImage(const std::filesystem::path& file, ImageColor color) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return DecodeImage(bytes, color);
}

bool EncodeJpeg(const cv::Mat& picture, std::vector<unsigned char>& bytes) {
    std::string text;
    if (!EncodeJpegBytes(picture, text)) {
        bytes.clear();
        return false;
    }
    bytes.assign(text.begin(), text.end());
    return true;
}

bool WriteImage(const std::filesystem::path& file, const cv::Mat& picture) {
    const std::string extension = LowerExtension(file);
    std::string bytes;
    if (extension == ".jpg" || extension == ".jpeg") {
        if (!EncodeJpegBytes(picture, bytes)) {
            return false;
        }
    } else if (extension == ".png") {
        if (!EncodePng(picture, bytes)) {
            return false;
        }
    } else {
        return false;
    }
    // Written over the file in place, as a program outside would write it.
    std::unique_ptr<std::FILE, FileClose> out(std::fopen(file.c_str(), "wb"));
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
        return false;
    }
    return std::fclose(out.release()) == 0;
}

} // namespace qs::test
