#include "proctoring/face_upload_targets.h"

#include "tests/proctoring/test_folders.h"
#include "tests/support/test_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

// Without a storage to reach, the upload says which target it lacks, and
// tells the files that can never be sent from failures worth another try.
TEST(FaceUploadTargetsTest, AnUploadNamesTheMissingTargetOrTheUnsendableFile) {
    TestFolders folders;
    std::atomic<int32_t> userId{7};
    CFaceUploadTargets targets(userId);
    const std::string photo = (folders.data() / "photo.jpg").string();
    ASSERT_TRUE(qs::test::WriteImage(photo, cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 120, 200))));
    const std::string cut = (folders.data() / "cut.jpg").string();
    {
        std::FILE* file = std::fopen(cut.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("\xFF\xD8\xFF\xE0", file); // a JPEG start and nothing after it
        std::fclose(file);
    }
    struct Case {
        const char* name;
        std::string path;
        bool mirror;
        std::wstring error;
        bool neverSendable;
    };
    for (const Case& c : {
             Case{"no file", (folders.data() / "none.jpg").string(), false, L"图片文件不存在",
                  true},
             Case{"cut short", cut, false, L"图片文件不完整", true},
             Case{"no address, no token", photo, false, L"cloud token init fail!", false},
             Case{"mirror without its token", photo, true, L"mirror cloud token init fail!", false},
         }) {
        targets.SetMirrorMode(c.mirror);
        std::string objectId = "stale";
        std::wstring error;
        EXPECT_FALSE(targets.UploadImage(userId, objectId, error, c.path)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(objectId, "") << c.name;
        EXPECT_EQ(CFaceUploadTargets::CanNeverBeSent(error), c.neverSendable) << c.name;
    }
    // Stopping the mirror set-up leaves mirror mode and its storage.
    targets.StopMirrorInit();
    EXPECT_FALSE(targets.IsMirrorMode());
    std::string domain = "x", token = "y";
    targets.GetMirrorCloud(domain, token);
    EXPECT_EQ(domain, "");
    EXPECT_EQ(token, "");
}

} // namespace
