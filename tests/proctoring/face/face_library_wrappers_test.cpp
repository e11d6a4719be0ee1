/*
 * Tests for the face-detection and liveness wrappers and the controller that starts them. The
 * blink rule is checked against a table of eye-openness sequences. Failing start-ups use a private
 * program folder holding only symlinked libraries, or nothing at all, and the tests then read the
 * error logs under the data folder. The controller tests poll its library states, and one of them
 * waits for its delegate's report. RealModelsTest points the process at the built program folder,
 * which holds the packed models, and restores both environment variables in TearDown.
 */
#include "proctoring/dynamic_live_detect.h"
#include "tests/support/test_paths.h"
#include "proctoring/face_detection_controller.h"
#include "proctoring/faster_mtcnn.h"

#include "tests/support/models_folder.h"
#include "tests/support/scoped_test_folders.h"
#include "tests/support/test_images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
namespace fs = std::filesystem;

// The program folder the build produces, holding the real libraries and packed models; symlinks
// point here and RealModelsTest uses it as QSEXAM_PROGRAM_DIR.
const fs::path kBuiltProgram = qs::test::BinaryDir() / "bin";

// Joins the text of every file in data/log whose name ends with name. Order follows the directory
// iteration, and the result is empty when the log folder is absent.
std::string ReadLog(const fs::path& data, const std::string& name) {
    std::string text;
    if (!fs::exists(data / "log")) {
        return text;
    }
    for (const auto& entry : fs::directory_iterator(data / "log")) {
        const std::string file = entry.path().filename().string();
        // The size test means a file named exactly name is skipped, so only names with a prefix
        // before the suffix count.
        if (file.size() > name.size() && file.ends_with(name)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream buffer;
            buffer << in.rdbuf();
            text += buffer.str();
        }
    }
    return text;
}

// The libraries built with the program, in a program folder of the test's own
// that has no models.
void LinkLibraries(const fs::path& program) {
    // Symlinks give the folder both libraries but no models; create_symlink throws if a link of
    // that name already exists.
    for (const char* name : {"libface_detect_api.so", "liblive_detect_api.so"}) {
        fs::create_symlink(kBuiltProgram / name, program / name);
    }
}

TEST(BlinkRule, DecidesOnTheEyeOpennessOfTheMeasuredFrames) {
    // Eye openness is written left first, as the leftOnlyClosed case shows by shutting only its
    // first value.
    const EyeOpenness open{10, 10}, closed{2, 2}, halfClosed{2, 5}, leftOnlyClosed{2, 10};
    struct Case {
        const char* name;
        std::vector<EyeOpenness> frames;
        bool met;
    };
    const Case cases[] = {
        {"open closed open any", {open, open, closed, closed, open, open, closed, closed}, true},
        {"seven frames never", {open, open, closed, closed, open, open, open}, false},
        // Open, half shut, open again: a blink in three pairs, yet seven frames are too few.
        {"seven frames never, whatever they show",
         {open, open, open, closed, open, open, open},
         false},
        {"eight frames can", {open, open, open, closed, open, open, open, open}, true},
        {"odd last frame takes no part",
         {open, open, closed, closed, open, open, open, open, closed},
         true},
        {"right eye not closed",
         {open, open, leftOnlyClosed, leftOnlyClosed, open, open, open, open},
         false},
        {"right eye at 5 in both closed frames",
         {open, open, halfClosed, halfClosed, open, open, open, open},
         false},
        {"closed in one frame of the pair is enough",
         {open, open, closed, {3, 3.5f}, open, open, open, open},
         true},
        {"no blink", {open, open, open, open, open, open, open, open}, false},
        {"eyes must be open before",
         {closed, closed, closed, closed, open, open, open, open},
         false},
        {"blink late in a long run",
         {open, open, open, open, open, open, closed, closed, open, open, open, open},
         true},
        {"equal averages change nothing",
         {{7, 10}, {7, 10}, {7, 10}, {7, 10}, {7, 10}, {7, 10}, {7, 10}, {7, 10}},
         false},
        // The second pair averages as the first (its right eye shut) and the third rises:
        // counted as a fall, the equal pair would start a blink that never began.
        {"equal averages are no fall",
         {{10, 10}, {10, 10}, {2, 2}, {18, 2}, {12, 10}, {12, 10}, {12, 10}, {12, 10}},
         false},
        // A fall, then a closed pair that averages as the open one after it: counted as a
        // rise, the equal pair would end a blink that never ended.
        {"equal averages are no rise",
         {{10, 10}, {10, 10}, {2, 2}, {14, 2}, {8, 10}, {8, 10}, {8, 10}, {8, 10}},
         false},
        // Only the left eye is averaged: the right eye's second frames would turn the trend.
        {"the right eye takes no part in the averages",
         {{10, 10}, {10, 30}, {2, 2}, {2, 60}, {10, 10}, {10, 10}, {10, 10}, {10, 10}},
         true},
        // The rise out of the closed pair comes in the last step: the open eyes are looked
        // at in the same step, or never.
        {"eyes open again in the step of the rise",
         {open, open, open, open, open, closed, open, open},
         true},
    };
    // Each case is checked on its own; the streamed name tells which row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(IsBlinkRuleMet(c.frames), c.met) << c.name;
    }
}

// With the libraries linked but no models, both Init calls fail and each log names the model path
// it looked in.
TEST(FaceLibraryWrappers, MissingModelsFailInitAndEveryFrameSaysWhy) {
    ScopedTestFolders folders;
    LinkLibraries(folders.Program());
    EXPECT_FALSE(CFasterMtcnn::GetInstance().Init());
    EXPECT_FALSE(CFasterMtcnn::GetInstance().HasHandle());
    EXPECT_FALSE(CDynamicLiveDetect::GetInstance().Init());
    const std::string faceLog = ReadLog(folders.Data(), "faster_err.txt");
    EXPECT_THAT(faceLog, HasSubstr("fun:[CFasterMtcnn::Init]"));
    EXPECT_THAT(faceLog, HasSubstr("models/2019_3_4/encrypted_x86model/"));
    EXPECT_THAT(ReadLog(folders.Data(), "dy_err.txt"), HasSubstr("models/encrypted_x86model/"));

    // A uniform mid-gray 640x480 frame, one byte per pixel, used only to show that uninitialised
    // wrappers refuse frames.
    std::vector<unsigned char> gray(640 * 480, 128);
    EXPECT_FALSE(CFasterMtcnn::GetInstance().CheckFace(gray.data(), 640, 480));
    EXPECT_FALSE(CDynamicLiveDetect::GetInstance().CheckAll(gray.data(), 640, 480));
    EXPECT_THAT(ReadLog(folders.Data(), "faster_err.txt"), HasSubstr("初始化句柄为空"));
    EXPECT_THAT(ReadLog(folders.Data(), "dy_err.txt"), HasSubstr("初始化句柄为空"));
    // The failed CheckAll must leave no eye-openness record behind.
    EXPECT_TRUE(CDynamicLiveDetect::GetInstance().GetRecords().empty());
}

// No LinkLibraries call here, so the program folder is empty and each log names the library file
// it could not load.
TEST(FaceLibraryWrappers, MissingLibraryFailsInit) {
    ScopedTestFolders folders;
    EXPECT_FALSE(CFasterMtcnn::GetInstance().Init());
    EXPECT_FALSE(CDynamicLiveDetect::GetInstance().Init());
    EXPECT_THAT(ReadLog(folders.Data(), "faster_err.txt"), HasSubstr("libface_detect_api.so"));
    EXPECT_THAT(ReadLog(folders.Data(), "dy_err.txt"), HasSubstr("liblive_detect_api.so"));
}

// Records the library start-up's report of libraries that cannot start.
class LibraryReportDelegate : public CFaceDetectionControllerDelegate {
public:
    // set_value may be called only once on a promise; a second report would throw
    // std::future_error.
    void OnFaceLibrariesUnavailable() override { reported_.set_value(); }
    // Returns true only if the report arrived within the deadline; the future stays ready
    // afterwards.
    bool WaitForReport(std::chrono::milliseconds deadline) {
        return future_.wait_for(deadline) == std::future_status::ready;
    }

private:
    std::promise<void> reported_;
    // Declared after reported_ so the promise exists before get_future is called on it.
    std::future<void> future_ = reported_.get_future();
};

// The states polled here stay at 0 until a library has settled; without models both settle at 2,
// while RealModelsTest expects 1 once they are ready.
TEST(FaceLibraryWrappers, ControllerStartUpRecordsAndReportsFailedLibrariesWithoutModels) {
    ScopedTestFolders folders;
    LinkLibraries(folders.Program());
    LibraryReportDelegate delegate;
    CFaceDetectionController controller;
    controller.SetDelegate(&delegate);
    controller.StartInitLibraries();
    EXPECT_TRUE(delegate.WaitForReport(10s));
    // Polls at most 500 times at 10 ms, about 5 s, because the delegate's report does not by
    // itself show that the live state has been set.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 500 && controller.GetLiveLibraryState() == 0; i++) {
            std::this_thread::sleep_for(10ms);
        }
        return controller.GetLiveLibraryState() != 0;
    }());
    EXPECT_EQ(controller.GetFaceLibraryState(), 2);
    EXPECT_EQ(controller.GetLiveLibraryState(), 2);
}

// IS_QV lives in a file the candidate can edit; only the deployment's
// settings may let it switch liveness off.
TEST(FaceLibraryWrappers, LivenessIsSwitchedOffOnlyWhereTheDeploymentAllowsIt) {
    // The services text decides the outcome: absent or liveness_optional=0 gives 2 for both
    // libraries, and liveness_optional=1 leaves both at 0.
    struct Case {
        const char* services;
        int state; // of both libraries after the start-up
    };
    for (const Case& c : {Case{"", 2}, Case{"[face]\nliveness_optional=0\n", 2},
                          Case{"[face]\nliveness_optional=1\n", 0}}) {
        SCOPED_TRACE(c.services);
        ScopedTestFolders folders;
        LinkLibraries(folders.Program());
        // Every case writes the same IS_QV setting, so only services.ini varies between them.
        folders.WriteProgramFile("config.ini", "[IS_QV]\nfield=0\n");
        folders.WriteProgramFile("services.ini", c.services);
        CFaceDetectionController controller;
        controller.StartInitLibraries();
        // In the liveness_optional=1 case the state stays 0, so this loop runs all 300 rounds,
        // about 3 s, before the checks.
        for (int i = 0; i < 300 && controller.GetLiveLibraryState() == 0; i++) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(controller.GetFaceLibraryState(), c.state);
        EXPECT_EQ(controller.GetLiveLibraryState(), c.state);
    }
}

// SetUp fails the test outright when the test image or the packed det1.param is absent, rather
// than letting Init fail later.
class RealModelsTest : public testing::Test {
protected:
    // The trailing slash is added to the program directory value before it is exported.
    void SetUp() override {
        models_ = qs::test::ModelsFolder();
        ASSERT_TRUE(fs::exists(models_ / "face-centred-640x480.png")) << models_;
        ASSERT_TRUE(fs::exists(kBuiltProgram / "models/2019_3_4/encrypted_x86model/det1.param"))
            << "the build packed no models into the program folder";
        // The program folder the build made: the libraries with their packed models.
        setenv("QSEXAM_PROGRAM_DIR", (kBuiltProgram.string() + "/").c_str(), 1);
    }

    // The folders this fixture points the process at must not outlive it.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }

    // Tells an unset variable (nullopt) apart from one set to some value, so TearDown can unset
    // rather than set.
    static std::optional<std::string> Saved(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }

    // Copies total() bytes, which is rows times cols for a one-channel gray image, and returns the
    // size through width and height.
    static std::vector<unsigned char> Gray(const fs::path& png, int& width, int& height) {
        cv::Mat gray = qs::test::ReadImage(png, qs::test::ImageColor::kGray);
        width = gray.cols;
        height = gray.rows;
        return std::vector<unsigned char>(gray.data, gray.data + gray.total());
    }

    // Filled in when the fixture is constructed, which is before SetUp changes the environment, so
    // the values held are the ones to restore.
    const std::pair<const char*, std::optional<std::string>> saved_[2] = {
        {"QSEXAM_PROGRAM_DIR", Saved("QSEXAM_PROGRAM_DIR")},
        {"QSEXAM_DATA_DIR", Saved("QSEXAM_DATA_DIR")}};
    fs::path models_;
    // A folder named after the process id, so concurrent test processes do not share a data
    // folder.
    std::string dataDir_ =
        (fs::temp_directory_path() / ("qs-face-data-" + std::to_string(getpid()))).string();
};

TEST_F(RealModelsTest, TheCentredFaceIsFoundAndMeasuredThroughTheWrappers) {
    setenv("QSEXAM_DATA_DIR", dataDir_.c_str(), 1);
    ASSERT_TRUE(CFasterMtcnn::GetInstance().Init());
    EXPECT_TRUE(CFasterMtcnn::GetInstance().InitParam());
    ASSERT_TRUE(CDynamicLiveDetect::GetInstance().Init());

    struct Case {
        const char* file;
        bool found; // one face whose box starts in the expected region
    };
    // The astronaut frame's face starts at about (248, 56): above the region.
    for (const Case& c :
         {Case{"face-centred-640x480.png", true}, Case{"face-astronaut-640x480.png", false}}) {
        int width = 0, height = 0;
        std::vector<unsigned char> gray = Gray(models_ / c.file, width, height);
        ASSERT_EQ(width, 640) << c.file;
        // Detection with tracking: a few frames as the camera would give them.
        bool found = false;
        // The three calls act as consecutive camera frames, and only the last result is checked.
        for (int frame = 0; frame < 3; frame++) {
            found = CFasterMtcnn::GetInstance().CheckFace(gray.data(), width, height);
        }
        EXPECT_EQ(found, c.found) << c.file;
    }

    int width = 0, height = 0;
    std::vector<unsigned char> gray = Gray(models_ / "face-centred-640x480.png", width, height);
    // Clearing first means the single CheckAll below must add exactly one record.
    CDynamicLiveDetect::GetInstance().ClearRecords();
    ASSERT_TRUE(CDynamicLiveDetect::GetInstance().CheckAll(gray.data(), width, height));
    const std::vector<EyeOpenness> records = CDynamicLiveDetect::GetInstance().GetRecords();
    ASSERT_EQ(records.size(), 1u);
    // Open eyes measure well above the rule's "open" threshold.
    EXPECT_GT(records[0].left, 6.0f);
    EXPECT_GT(records[0].right, 6.0f);
    // A single measured frame is expected not to count as live; the blink table needs at least
    // eight.
    EXPECT_FALSE(CDynamicLiveDetect::GetInstance().IsLive());
    EXPECT_TRUE(CFasterMtcnn::GetInstance().Finalize());
    EXPECT_FALSE(CFasterMtcnn::GetInstance().HasHandle());
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(dataDir_, ignored);
}

TEST_F(RealModelsTest, ControllerStartUpMakesBothLibrariesReady) {
    setenv("QSEXAM_DATA_DIR", dataDir_.c_str(), 1);
    {
        CFaceDetectionController controller;
        controller.StartInitLibraries();
        // Up to 3000 rounds of 10 ms, about 30 s, for the real models to load.
        for (int i = 0; i < 3000 && controller.GetLiveLibraryState() == 0; i++) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(controller.GetFaceLibraryState(), 1);
        EXPECT_EQ(controller.GetLiveLibraryState(), 1);
    }
    std::error_code ignored;
    fs::remove_all(dataDir_, ignored);
}

// Both wrappers are first made ready from the built folder. After the ScopedTestFolders is
// created, Init is expected to fail, drop the handle, and log the library name under the new data
// folder.
TEST_F(RealModelsTest, AWrapperReadyInOneProgramFolderIsNotReadyInAnotherWithoutLibraries) {
    setenv("QSEXAM_DATA_DIR", dataDir_.c_str(), 1);
    ASSERT_TRUE(CFasterMtcnn::GetInstance().Init());
    ASSERT_TRUE(CDynamicLiveDetect::GetInstance().Init());

    ScopedTestFolders folders;
    EXPECT_FALSE(CFasterMtcnn::GetInstance().Init());
    EXPECT_FALSE(CFasterMtcnn::GetInstance().HasHandle());
    EXPECT_FALSE(CDynamicLiveDetect::GetInstance().Init());
    EXPECT_FALSE(CDynamicLiveDetect::GetInstance().HasHandle());
    EXPECT_THAT(ReadLog(folders.Data(), "faster_err.txt"), HasSubstr("libface_detect_api.so"));
    EXPECT_THAT(ReadLog(folders.Data(), "dy_err.txt"), HasSubstr("liblive_detect_api.so"));
}

} // namespace
