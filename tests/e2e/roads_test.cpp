// Every road from an exam page's bridge call to the page's callback, with the real program: QSExam
// runs as its own process under the X display against the platform simulator (services and demo
// exam site), a real mosquitto and the file camera, and is clicked on the screen as a candidate
// clicks it. Each road checks what the page received and what the platform recorded.

#include "tests/e2e/exam_client.h"
#include "tests/e2e/exam_session.h"
#include "tests/net/test_certificates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform_sim::PageCallback;
using qs::test::ChildProcess;
using qs::test::ExamClient;
using qs::test::ExamSession;

// The fill of the toolbar's "切出" button.
constexpr unsigned int kSwitchOutFill = 0x3D4170;
// The red dot that marks "设置" when an update is offered.
constexpr unsigned int kUpdateDot = 0xFF3B30;
// The fill of the message windows' confirm buttons.
constexpr unsigned int kConfirmFill = 0x01A89E;

class RoadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        session_.SetCamera(camera_);
        ASSERT_TRUE(session_.Start()) << session_.Error();
    }

    // Starts the program with the demo page that presses `button`, and goes from the check
    // window into the exam.
    void EnterExamPressing(const std::string& button) {
        client_.HandOutExamPage(button);
        ASSERT_TRUE(client_.Start());
        std::string why;
        ASSERT_TRUE(client_.EnterExam(why)) << why << "\n" << client_.Stderr();
    }

    std::optional<PageCallback> Callback(const std::string& name,
                                         std::chrono::milliseconds timeout = 30s) {
        return session_.Sim().WaitForPageCallback(name, timeout);
    }

    // Sends a proctor command from `account`; the exit code of im_send.
    std::optional<int> SendCommand(const char* account, const char* action,
                                   const std::string& attribute, const std::string& json) {
        const std::filesystem::path file = session_.Root() / (std::string(account) + ".json");
        std::ofstream(file) << json;
        auto env = session_.ProgramEnvironment();
        env.push_back("QS_IM_PASSWORD=" + session_.PasswordOf(account));
        ChildProcess sender(
            (ExamSession::BinFolder() / "im_send").string(),
            {"--host", "127.0.0.1", "--port", std::to_string(session_.Broker().Port()), "--appkey",
             ExamSession::kAppKey, "--user", account, "--to", ExamSession::kCandidate, "--action",
             action, "--attr-file", attribute + "=" + file.string()},
            env, session_.Root() / (std::string("send_") + account));
        return sender.Wait(30s);
    }

    bool WaitForBrokerLog(const std::string& text, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        const auto log = std::filesystem::path(session_.Broker().Folder()) / "broker.log";
        while (qs::test::ReadWholeFile(log).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    ExamSession::Camera camera_ = ExamSession::Camera::Still;
    ExamSession session_;
    ExamClient client_{session_};
};

// The face check's roads, with the camera showing a face that blinks.
class FaceRoadsTest : public RoadsTest {
protected:
    FaceRoadsTest() { camera_ = ExamSession::Camera::Blinking; }
    void SetUp() override {
        EnterExamPressing("faceCheck");
        const auto result = Callback("CLIENT_FACE_RECOGNITION_BLINK", 60s);
        ASSERT_TRUE(result) << "the page never received the face check's result";
        const auto uploads = session_.Sim().Requests(platform_sim::Endpoint::PageUpload);
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_NE(result->value.find(R"("currentFaceId":"page-obj-)"), std::string::npos)
            << result->value;
        EXPECT_NE(result->value.find(R"("collectStatus":1)"), std::string::npos) << result->value;
        EXPECT_NE(result->value.find(R"("LiveDetectionStatus":1)"), std::string::npos)
            << result->value;
        // No 采集超时 hint on the way.
        EXPECT_FALSE(client_.Desktop().WaitForWindow(
            client_.Pid(),
            [](const qs::test::ShownWindow& w) { return w.width == 680 && w.height == 400; }, 0ms));
    }

} // namespace
