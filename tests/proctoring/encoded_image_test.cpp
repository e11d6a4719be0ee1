// An image is encoded once in memory, and the copy it leaves for its resend is written only as a
// new file of the user's own: a name the candidate took beforehand, with a file or with a link to
// a file elsewhere, is refused and what it names stays as it was.
#include "proctoring/encoded_image.h"

#include "foundation/file_digest.h"
#include "tests/support/scoped_test_folders.h"
#include "tests/support/test_images.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <ios>
#include <string>

namespace {

namespace fs = std::filesystem;

EncodedImage MadeImage(const fs::path& path) {
    EncodedImage image;
    image.path = path.string();
    std::string error;
    EXPECT_TRUE(qs::proctoring::EncodeJpeg(cv::Mat(48, 64, CV_8UC3, cv::Scalar(20, 140, 220)),
                                           qs::proctoring::kPhotoJpegQuality, image, error))
        << error;
    return image;
}

// The umask of the test run set aside, so that a file's mode is the one the code asks for.
class NoUmask {
public:
    NoUmask() : saved_(::umask(0)) {}
    ~NoUmask() { ::umask(saved_); }
    NoUmask(const NoUmask&) = delete;
    NoUmask& operator=(const NoUmask&) = delete;

private:
    mode_t saved_;
};

TEST(EncodedImageTest, TheCopyIsANewFileOnlyItsUserCanReadOrWrite) {
    ScopedTestFolders folders;
    EncodedImage image = MadeImage(folders.Root() / "cameraImg.jpg");
    std::string error;
    {
        NoUmask noUmask;
        ASSERT_TRUE(qs::proctoring::WriteImageCopy(image, error)) << error;
    }
    EXPECT_TRUE(image.copyWritten);
    EXPECT_TRUE(ScopedTestFolders::ReadFile(image.path) == image.bytes);
    struct stat status {};
    ASSERT_EQ(::lstat(image.path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "mode " << std::oct << (status.st_mode & 07777);
}

TEST(EncodedImageTest, ANameTakenBeforehandIsRefusedAndWhatItNamesIsLeftAlone) {
    enum class Planted { LinkToAFile, LinkToNoFileYet, File };
    struct Case {
        const char* name;
        Planted planted;
    };
    const Case cases[] = {
        {"a link to a file elsewhere", Planted::LinkToAFile},
        {"a link to a name elsewhere that is not there yet", Planted::LinkToNoFileYet},
        {"a file already at the name", Planted::File},
    };
    const std::string theirs = "the candidate's own bytes";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScopedTestFolders folders;
        fs::create_directories(folders.Root() / "elsewhere");
        const fs::path elsewhere = folders.Root() / "elsewhere" / "target";
        const fs::path name = folders.Root() / "cameraImg.jpg";
        switch (test.planted) {
        case Planted::LinkToAFile:
            ScopedTestFolders::WriteFile(elsewhere, theirs);
            fs::create_symlink(elsewhere, name);
            break;
        case Planted::LinkToNoFileYet:
            fs::create_symlink(elsewhere, name);
            break;
        case Planted::File:
            ScopedTestFolders::WriteFile(name, theirs);
            break;
        }
        EncodedImage image = MadeImage(name);
        std::string error;
        EXPECT_FALSE(qs::proctoring::WriteImageCopy(image, error));
        EXPECT_FALSE(image.copyWritten);
        EXPECT_NE(error.find("cannot create the file"), std::string::npos) << error;

        // The name holds what was planted there, and a link's target is as it was.
        switch (test.planted) {
        case Planted::LinkToAFile:
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_EQ(fs::read_symlink(name), elsewhere);
            // Compared as a truth: the image's bytes would flood the output.
            EXPECT_TRUE(ScopedTestFolders::ReadFile(elsewhere) == theirs)
                << "the file the link names was written";
            break;
        case Planted::LinkToNoFileYet:
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
            break;
        case Planted::File:
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
            EXPECT_TRUE(ScopedTestFolders::ReadFile(name) == theirs)
                << "the file at the name was written over";
            break;
        }
    }
}

using qs::test::ImageColor;

// Ramps across and down, so that rows read from the wrong place or channels in the wrong
// order differ from the picture by far more than the JPEG's own losses.
cv::Mat Ramps(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 255 / width), static_cast<uchar>(y * 255 / height),
                          static_cast<uchar>(200 - (x + y) * 100 / (width + height)));
        }
    }
    return picture;
}

TEST(EncodedImageTest, TheJpegDecodesToTheFrameItWasMadeFrom) {
    // The part of a screen a window covers: rows are the whole screen's width apart.
    const cv::Mat screen = Ramps(1280, 720);
    cv::Mat gray;
    cv::extractChannel(Ramps(64, 48), gray, 1);
    struct Case {
        const char* what;
        cv::Mat frame;
        ImageColor color;
        int quality;
    };
    const Case cases[] = {
        {"a camera photo", Ramps(640, 480), ImageColor::kBgr, qs::proctoring::kPhotoJpegQuality},
        {"a part of a larger picture", screen(cv::Rect(101, 37, 333, 211)), ImageColor::kBgr,
         qs::proctoring::kScreenJpegQuality},
        {"a gray picture", gray, ImageColor::kGray, qs::proctoring::kPhotoJpegQuality},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncodedImage image;
        std::string error;
        ASSERT_TRUE(qs::proctoring::EncodeJpeg(c.frame, c.quality, image, error)) << error;
        ASSERT_TRUE(image.Made());
        EXPECT_EQ(image.bytes.substr(0, 2), "\xFF\xD8");                   // start of image
        EXPECT_EQ(image.bytes.substr(image.bytes.size() - 2), "\xFF\xD9"); // end of image
        std::string digest, digestError;
        ASSERT_TRUE(BytesSha256(image.bytes, digest, digestError)) << digestError;
        EXPECT_EQ(image.digest, digest);

        const cv::Mat decoded = qs::test::DecodeImage(image.bytes, c.color);
        ASSERT_EQ(decoded.size(), c.frame.size());
        ASSERT_EQ(decoded.type(), c.frame.type());
        const double meanDifference =
            cv::norm(decoded, c.frame, cv::NORM_L1) / double(c.frame.total() * c.frame.channels());
        EXPECT_LT(meanDifference, 3.0);
    }
}

TEST(EncodedImageTest, NoJpegIsMadeOfAnEmptyFrameOrOtherPixels) {
    struct Case {
        const char* what;
        cv::Mat frame;
        const char* error;
    };
    const Case cases[] = {
        {"an empty frame", cv::Mat(), "no image"},
        {"16-bit pixels", cv::Mat(48, 64, CV_16UC3, cv::Scalar::all(1000)),
         "JPEG encoding failed: not an 8-bit BGR or gray picture"},
        {"four channels", cv::Mat(48, 64, CV_8UC4, cv::Scalar::all(90)),
         "JPEG encoding failed: not an 8-bit BGR or gray picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What an earlier image left behind is not kept.
        EncodedImage image;
        image.bytes = "old";
        image.digest = "old";
        std::string error;
        EXPECT_FALSE(qs::proctoring::EncodeJpeg(c.frame, 95, image, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(image.Made());
        EXPECT_TRUE(image.digest.empty());
    }
}

} // namespace
