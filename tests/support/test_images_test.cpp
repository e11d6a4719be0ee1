#include "tests/support/test_images.h"

#include "tests/support/scoped_test_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using qs::test::ImageColor;

cv::Mat Ramps(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / width),
                                                    static_cast<uchar>(y * 255 / height), 90);
        }
    }
    return picture;
}

double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_L1) / double(a.total() * a.channels());
}

// PNG files come back exactly, JPEG files within the JPEG's losses, whatever the picture's
// rows are laid out like in memory.
TEST(TestImagesTest, WrittenPicturesReadBackAsTheyWere) {
    ScopedTestFolders folders;
    const cv::Mat wide = Ramps(400, 300);
    cv::Mat gray;
    cv::extractChannel(Ramps(64, 48), gray, 0);
    struct Case {
        const char* name;
        cv::Mat picture;
        ImageColor color;
        double maxMeanDifference;
    };
    const Case cases[] = {
        {"frame.png", Ramps(64, 48), ImageColor::kBgr, 0.0},
        {"part.png", wide(cv::Rect(33, 21, 101, 77)), ImageColor::kBgr, 0.0},
        {"gray.png", gray, ImageColor::kGray, 0.0},
        {"frame.jpg", Ramps(64, 48), ImageColor::kBgr, 3.0},
        {"part.JPEG", wide(cv::Rect(33, 21, 101, 77)), ImageColor::kBgr, 3.0},
        {"gray.jpg", gray, ImageColor::kGray, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folders.Root() / c.name;
        ASSERT_TRUE(qs::test::WriteImage(file, c.picture));
        const cv::Mat read = qs::test::ReadImage(file, c.color);
        ASSERT_EQ(read.size(), c.picture.size());
        ASSERT_EQ(read.type(), c.picture.type());
        EXPECT_LE(MeanDifference(read, c.picture), c.maxMeanDifference);
    }
}

TEST(TestImagesTest, OnlyPngAndJpegAreWrittenAndRead) {
    ScopedTestFolders folders;
    EXPECT_FALSE(qs::test::WriteImage(folders.Root() / "frame.bmp", Ramps(8, 8)));
    EXPECT_FALSE(std::filesystem::exists(folders.Root() / "frame.bmp"));
    EXPECT_TRUE(qs::test::DecodeImage("BM and a bitmap").empty());
    EXPECT_TRUE(qs::test::ReadImage(folders.Root() / "missing.png").empty());

    // A picture's bytes are told apart by their start, not by the file's name.
    ASSERT_TRUE(qs::test::WriteImage(folders.Root() / "named.png", Ramps(16, 8)));
    std::ifstream in(folders.Root() / "named.png", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(qs::test::DecodeImage(bytes).size(), cv::Size(16, 8));
}

} // namespace
