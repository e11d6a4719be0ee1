// The seams as the build for installation has them: every variable is set to a value a
// candidate could choose, and each answer stays what a program without seams sees.
#include "platform/seams/test_seams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

class TestSeamsOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path planted = std::filesystem::temp_directory_path();
        ::setenv("QSEXAM_PROGRAM_DIR", (planted / "program/").c_str(), 1);
        ::setenv("QSEXAM_FAKE_CAMERAS", "摄像头=/tmp/recording.mp4;rtsp://10.0.0.2/live", 1);
        ::setenv("QSEXAM_SYSFS_ROOT", (planted / "sys").c_str(), 1);
        ::setenv("QSEXAM_DEV_ROOT", (planted / "dev").c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"QSEXAM_PROGRAM_DIR", "QSEXAM_FAKE_CAMERAS", "QSEXAM_SYSFS_ROOT",
                                 "QSEXAM_DEV_ROOT"}) {
            ::unsetenv(name);
        }
    }
};

TEST_F(TestSeamsOffTest, EveryVariableIsIgnored) {
    EXPECT_FALSE(qs::seams::Enabled());
    EXPECT_EQ(qs::seams::ProgramFolder(), "");
    EXPECT_EQ(qs::seams::FakeCameras(), std::nullopt);
    EXPECT_EQ(qs::seams::SysfsRoot(), "/sys");
    EXPECT_EQ(qs::seams::DevRoot(), "/dev");
}

TEST_F(TestSeamsOffTest, FileAndStreamCamerasAreNotTrusted) {
    EXPECT_FALSE(qs::seams::TrustsFileCameras());
}

} // namespace
