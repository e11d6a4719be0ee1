#pragma once

// A controller wired to the platform simulator on loopback, with the page
// cookies of a signed-in candidate and a recording delegate, for the tests of
// snapshots, captures and face collection.

#include "net/cookie_source.h"
#include "net/proxy_flags.h"
#include "proctoring/face_detection_controller.h"
#include "tests/net/net_test_env.h"
#include "tests/proctoring/face/recording_delegate.h"
#include "tests/proctoring/face/result_json.h"
#include "tests/support/test_images.h"
#include "tools/platform_sim/platform_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace qs::test {

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class CaptureTestBase : public testing::Test {
protected:
    void SetUp() override {
        UseProxyFlag = false;
        DirectConnectFlag = false;
        ASSERT_TRUE(platform_.Start());
        const std::string base = platform_.BaseUrl();
        folders_.WriteServices("[services]\nsign_on=" + base + "\ncloud_disk=" + base +
                               "\nexam_platform=" + base + "\nlog_service=" + base +
                               "\nmirror_manager=" + base + "\n");
        qs::net::SetCookieSnapshotReader([] {
            return std::vector<qs::net::PageCookie>{{"sid", "s3cret"}};
        });
    }
    void TearDown() override {
        controller_.reset();
        qs::net::SetCookieSnapshotReader({});
        if (display_hidden_) {
            ::setenv("DISPLAY", hidden_display_.c_str(), 1);
        }
    }

    // The unit stage runs under an X server of its own: a test that counts a capture's camera
    // photos alone takes the screen away for its run, so that no screenshot joins them.
    void WithoutScreen() {
        if (const char* display = std::getenv("DISPLAY"); display != nullptr && !display_hidden_) {
            hidden_display_ = display;
            display_hidden_ = true;
            ::unsetenv("DISPLAY");
        }
    }

    // Creates the controller once the program folder is ready.
    void MakeController() {
        controller_ = std::make_unique<CFaceDetectionController>();
        controller_->SetDelegate(&delegate_);
        controller_->puid = 42;
        // A frame these tests store by hand stands for a live camera's view: on a busy machine a
        // task may reach it later than the pump's age limit, which would turn it into "no frame".
        controller_->SetFrameMaxAge(std::chrono::minutes(10));
    }

    // Fetches the cloud token, so uploads go to the cloud disk.
    void FetchCloudToken() {
        controller_->StartCloudInit();
        for (int i = 0; i < 500 && controller_->GetCloudToken().empty(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(controller_->GetCloudToken().empty());
        platform_.ClearRequests();
    }

    // Waits until the log holds the text at least count times: the tasks write
    // their last lines after their last report, so a test waits on them for a
    // task to have ended instead of sleeping.
    bool WaitForLogText(const std::string& log, const std::string& text, size_t count = 1,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::string content = folders_.ReadLog(log);
            size_t found = 0;
            for (size_t at = content.find(text); at != std::string::npos;
                 at = content.find(text, at + 1)) {
                ++found;
            }
            if (found >= count) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The image of an upload's file part.
    static cv::Mat DecodeUpload(const platform_sim::RecordedRequest& request) {
        if (request.parts.empty()) {
            return cv::Mat();
        }
        return qs::test::DecodeImage(request.parts[0].content);
    }

    static cv::Mat SolidFrame(unsigned char blue, unsigned char green, unsigned char red) {
        return cv::Mat(480, 640, CV_8UC3, cv::Scalar(blue, green, red));
    }

    // Files below the image folder of the candidate.
    std::vector<std::filesystem::path> ImageFiles() {
        std::vector<std::filesystem::path> files;
        const std::filesystem::path folder = folders_.Data() / "tempImg";
        if (!std::filesystem::exists(folder)) {
            return files;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    NetTestFolders folders_;
    platform_sim::PlatformSim platform_;
    bool display_hidden_ = false;
    std::string hidden_display_;
    RecordingFaceDelegate delegate_;
    std::unique_ptr<CFaceDetectionController> controller_;
};

} // namespace qs::test
