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
    void SetUp() override { RoadsTest::SetUp(); }
};

TEST_F(RoadsTest, CheckWindowShowsTenSettledResultsAndTheCandidateEntersTheExam) {
    client_.HandOutExamPage("title");
    ASSERT_TRUE(client_.Start());
    auto check = client_.CheckWindow(60s);
    ASSERT_TRUE(check) << "no check window (is another QSExam of this user running?)";
    std::string why;
    ASSERT_TRUE(client_.WaitForCheckEnd(*check, why)) << why;
    // Every item shows its settled sign (passed, warning or failed) in its row; the tenth is
    // below the list's fold until the list is scrolled to its end.
    EXPECT_EQ(client_.SettledCheckRows(*check), 10);

    ASSERT_TRUE(client_.EnterExam(why)) << why << "\n" << client_.Stderr();
    // The exam window shows the exam login address the check obtained, with the bridge in it.
    const auto called = Callback("called");
    ASSERT_TRUE(called) << "the exam page never called the bridge";
    EXPECT_EQ(called->value, "ShowClientTitle");
    EXPECT_EQ(called->page, "/exam/login");
    EXPECT_FALSE(session_.Sim().WaitForPageCallback("error", 0ms));
    EXPECT_FALSE(session_.Sim().Requests(platform_sim::Endpoint::LoginAddress).empty());
}

TEST_F(RoadsTest, FormSignedByTheClientIsVerifiedByThePlatform) {
    EnterExamPressing("formSign");
    const auto signed_result = Callback("CLIENT_FORM_SIGN");
    ASSERT_TRUE(signed_result) << "the page never received its signature";
    EXPECT_NE(signed_result->value.find(R"("typeFlag":"answer")"), std::string::npos)
        << signed_result->value;
    EXPECT_EQ(signed_result->value.find(R"("signToken":"")"), std::string::npos)
        << "an empty signature: " << signed_result->value;
    // The page sends the form in with that signature; the platform checks it with the public key.
    const auto submitted = Callback("submitForm");
    ASSERT_TRUE(submitted);
    const auto forms = session_.Sim().SignedForms();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].data, "answer42qid7");
    EXPECT_EQ(forms[0].type_flag, "answer");
    EXPECT_TRUE(forms[0].verified) << forms[0].sign_token;
    EXPECT_NE(submitted->value.find(R"("result":true)"), std::string::npos) << submitted->value;
}

TEST_F(RoadsTest, ScreenCuttingLetsTheCandidateSwitchOutAndTheLockComesBackWhenThePageEndsIt) {
    qs::test::XDesktop& desktop = client_.Desktop();
    const unsigned long panel = desktop.MakePanel();
    ASSERT_NE(panel, 0u);
    // The page allows switching out, then, once the client reported the candidate's switch,
    // ends it again.
    EnterExamPressing("screenCutting,screenCuttingOff");
    // The exam lock hides the desktop's panels.
    EXPECT_TRUE(desktop.WaitForMapped(panel, false, 15s)) << "the exam lock left the panel";
    // The panel may be back for a moment only: the page ends the switch as soon as it hears of it.
    desktop.WatchMapping(panel);
    const auto exam = client_.ExamWindow(5s);
    ASSERT_TRUE(exam);
    // MultiTabWebBrowerUI.xml: "切出" is the 70 px slot left of the input method (220), zoom (70)
    // and refresh (60) slots, 6 px apart, 10 px in from the right of the 45 px bottom toolbar.
    const int x = exam->x + exam->width - 10 - 60 - 6 - 70 - 6 - 220 - 6 - 70 / 2;
    const int y = exam->y + exam->height - 45 / 2;
    ASSERT_TRUE(client_.WaitForPixel(x, y, kSwitchOutFill, 30s)) << "no 切出 in the toolbar";
    desktop.Click(x, y);
    // The switch turns the lock off and tells the page.
    const auto state = Callback("CLIENT_WEB_LIFECYCLE");
    ASSERT_TRUE(state) << "the page never heard of the switch";
    EXPECT_EQ(state->value, R"({"status":0})");
    EXPECT_TRUE(desktop.WaitForMapEvent(panel, 15s)) << "the panel stayed hidden";
    // The page's "is_open" 0 switches the lock back on without telling the page again.
    EXPECT_TRUE(desktop.WaitForMapped(panel, false, 15s)) << "the lock did not come back";
    int states = 0;
    int calls = 0;
    // The page reports its second call once the call has returned: a moment after the lock.
    const auto until = std::chrono::steady_clock::now() + 15s;
    for (;;) {
        states = 0;
        calls = 0;
        for (const auto& report : session_.Sim().PageCallbacks()) {
            states += report.name == "CLIENT_WEB_LIFECYCLE" ? 1 : 0;
            calls += report.name == "called" && report.value == "OpenScreenCutting" ? 1 : 0;
        }
        if (calls >= 2 || std::chrono::steady_clock::now() >= until) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(states, 1);
}

TEST_F(RoadsTest, LogUploadFromTheSettingsMenuReachesThePlatformAndItsOutcomeIsShown) {
    EnterExamPressing("title");
    ASSERT_TRUE(Callback("called"));
    ASSERT_TRUE(client_.ClickSettingsMenuRow(0)) << "no settings menu";
    // "是否上传日志？" (HintExUI.xml: a 400 × 200 box, "确定" 121 × 37 at (215, 133) in it).
    ASSERT_TRUE(client_.ClickCoverButton(400, 200, 215 + 121 / 2, 133 + 37 / 2, 15s))
        << "no confirm for the log upload";
    ASSERT_TRUE(session_.Sim().WaitForRequests(platform_sim::Endpoint::LogUpload, 1, 30s));
    const auto uploads = session_.Sim().Requests(platform_sim::Endpoint::LogUpload);
    ASSERT_EQ(uploads.size(), 1u);
    // The package holds the day's logs, among them the check's and the bridge's.
    bool has_bridge_log = false;
    for (const auto& part : uploads[0].parts) {
        if (part.zip_entries) {
            for (const auto& entry : *part.zip_entries) {
                has_bridge_log = has_bridge_log || entry.name.find("_v8.txt") != std::string::npos;
            }
        }
    }
    EXPECT_TRUE(has_bridge_log);
    // The outcome comes back to the candidate as a message over the exam window.
    EXPECT_TRUE(client_.CoverWindow(30s)) << "the upload's outcome was not shown";
}

TEST_F(RoadsTest, UpdateCheckMarksTheSettingsAndOffersTheUpdateFromThePlatformsRecord) {
    // The application-info service is HTTPS only: a second simulator speaks TLS with a
    // certificate of a CA the program is told to trust.
    qs::test::TestCertificates certificates;
    ASSERT_TRUE(certificates.Make(session_.Root()));
    platform_sim::Options options;
    options.tls_cert_file = certificates.serverCert.string();
    options.tls_key_file = certificates.serverKey.string();
    platform_sim::PlatformSim app_info(options);
    ASSERT_TRUE(app_info.Start());
    ASSERT_TRUE(session_.SetService("services", "app_info", app_info.BaseUrl()));
    ASSERT_TRUE(session_.SetService("http", "extra_ca_file", certificates.caCert.string()));

    EnterExamPressing("title");
    // The window's own check at its start marks "设置" with a red dot (MultiTabWebBrowerUI.xml:
    // 6 × 6 at (30, 10) of the 40 px slot).
    ASSERT_TRUE(app_info.WaitForRequests(platform_sim::Endpoint::UpdateInfo, 1, 30s));
    const auto exam = client_.ExamWindow(5s);
    ASSERT_TRUE(exam);
    EXPECT_TRUE(
        client_.WaitForPixel(exam->x + 10 + 33, exam->y + exam->height - 45 + 13, kUpdateDot, 15s))
        << "no red dot on 设置";
    // "检查更新" asks again and offers the update in the prompt (VersionUpdate.xml, 700 × 400).
    ASSERT_TRUE(client_.ClickSettingsMenuRow(1)) << "no settings menu";
    ASSERT_TRUE(app_info.WaitForRequests(platform_sim::Endpoint::UpdateInfo, 2, 30s));
    const auto prompt = client_.Desktop().WaitForWindow(
        client_.Pid(),
        [](const qs::test::ShownWindow& w) { return w.width == 700 && w.height == 400; }, 30s);
    EXPECT_TRUE(prompt) << "the update was not offered";
    app_info.Stop();
}

TEST_F(RoadsTest, MirrorCourseDataFetchesTheSchoolsMirrorStorageAndItsToken) {
    // The signed-in page names its course as an object; the bridge turns it into the course
    // text. The sign-in gives the client the user id the mirror storage's token is asked for.
    EnterExamPressing("mirrorCourse");
    ASSERT_TRUE(client_.WaitForLog("v8.txt", "v8-name:[GetCourseData]", 30s));
    // A mirror course asks the mirror manager for the school's storage, then that storage for
    // its upload token.
    ASSERT_TRUE(session_.Sim().WaitForRequests(platform_sim::Endpoint::MirrorManager, 1, 30s));
    const auto mirror = session_.Sim().Requests(platform_sim::Endpoint::MirrorManager);
    EXPECT_EQ(mirror[0].Param("fid"), ExamSession::kSchoolId);
    EXPECT_FALSE(mirror[0].Param("enc").empty());
    EXPECT_TRUE(session_.Sim().WaitForRequests(platform_sim::Endpoint::CloudToken, 1, 30s))
        << client_.Log("faceController.txt");
    // The page process writes nothing the page passed; the client writes it once it has
    // accepted the call.
    EXPECT_TRUE(
        client_.WaitForLog("cefBrowser.txt", R"(info:[{"courseId":"c1","isMirror":1}])", 5s))
        << client_.Log("cefBrowser.txt");
}

TEST_F(RoadsTest, ProctorsAlertIsShownAndAnotherAccountsIsNot) {
    // The page's sign-in notice has the client read its sign-in cookie, which starts the sign-on
    // and, with its IM account, the IM login.
    EnterExamPressing("signedIn");
    ASSERT_TRUE(Callback("called"));
    ASSERT_TRUE(session_.Sim().WaitForRequests(platform_sim::Endpoint::SignOn, 1, 30s));
    ASSERT_TRUE(
        WaitForBrokerLog(std::string("Received SUBSCRIBE from ") + ExamSession::kCandidate, 30s))
        << "the candidate's IM client never subscribed to its commands";
    const auto exam = client_.ExamWindow(5s);
    ASSERT_TRUE(exam);
    const auto windows_before = client_.Desktop().WindowsOf(client_.Pid()).size();

    // Another account's alert never reaches the candidate: the broker refuses it.
    SendCommand(ExamSession::kOtherAccount, "CMD_APP_ALERT", "alertData",
                R"({"alert":{"title":"假提醒","msg":"请立即交卷","okTitle":"知道了"}})");
    EXPECT_FALSE(client_.Desktop().WaitForWindow(
        client_.Pid(), [&](const qs::test::ShownWindow& w) { return w.id != exam->id; }, 3s));
    EXPECT_EQ(client_.Desktop().WindowsOf(client_.Pid()).size(), windows_before);

    ASSERT_EQ(
        SendCommand(ExamSession::kProctor, "CMD_APP_ALERT", "alertData",
                    R"({"alert":{"title":"监考提醒","msg":"请保持坐姿端正","okTitle":"知道了"}})"),
        0);
    const auto alert = client_.Desktop().WaitForWindow(
        client_.Pid(), [&](const qs::test::ShownWindow& w) { return w.id != exam->id; }, 30s);
    EXPECT_TRUE(alert) << "the proctor's alert was not shown";
}

TEST_F(RoadsTest, FaceCheckOnAStillFrameTakesThePhotoAfterTheSecondTimeOutAndTheProctorCaptures) {
    // The still picture never blinks: the first attempt runs out and the candidate is asked to
    // try again; the second runs out too, and the frame in view is the photo.
    EnterExamPressing("faceCheck");
    const auto hint = client_.Desktop().WaitForWindow(
        client_.Pid(),
        [](const qs::test::ShownWindow& w) { return w.width == 680 && w.height == 400; }, 60s);
    ASSERT_TRUE(hint) << "no 采集超时 hint after the first attempt";
    // "重试" is the teal button of the hint's button row (CollectHintUI.xml).
    ASSERT_TRUE(client_.ClickWidestRun(*hint, 300, 380, kConfirmFill)) << "no 重试 button";

    const auto result = Callback("CLIENT_FACE_RECOGNITION_BLINK", 90s);
    ASSERT_TRUE(result) << "the page never received the face check's result";
    // The photo went to the upload address the page gave (on the platform's host).
    const auto uploads = session_.Sim().Requests(platform_sim::Endpoint::PageUpload);
    ASSERT_EQ(uploads.size(), 1u);
    bool has_photo = false;
    for (const auto& part : uploads[0].parts) {
        has_photo = has_photo || (!part.filename.empty() && part.content.size() > 1000);
    }
    EXPECT_TRUE(has_photo);
    EXPECT_NE(result->value.find(R"("currentFaceId":"page-obj-)"), std::string::npos)
        << result->value;
    EXPECT_NE(result->value.find(R"("collectStatus":1)"), std::string::npos) << result->value;
    EXPECT_NE(result->value.find(R"("LiveDetectionStatus":0)"), std::string::npos) << result->value;

    // Once the page has its face-check result, a proctor's capture command is obeyed and
    // another account's never arrives.
    ASSERT_TRUE(
        WaitForBrokerLog(std::string("Received SUBSCRIBE from ") + ExamSession::kCandidate, 30s));
    const auto before = session_.Sim().Requests().size();
    SendCommand(ExamSession::kOtherAccount, "CMD_EXAM_SCREEN_CAPTURE", "captureConfig",
                R"({"count":1})");
    ASSERT_EQ(SendCommand(ExamSession::kProctor, "CMD_EXAM_SCREEN_CAPTURE", "captureConfig",
                          R"({"count":1})"),
              0);
    ASSERT_TRUE(client_.WaitForLog("imgmonitor.txt", "hand cap start", 30s))
        << client_.Log("imgmonitor.txt");
    std::size_t screenshots = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (screenshots == 0 && std::chrono::steady_clock::now() < until) {
        const auto all = session_.Sim().Requests();
        for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].endpoint == platform_sim::Endpoint::PageUpload ||
                all[i].endpoint == platform_sim::Endpoint::CloudUpload) {
                ++screenshots;
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(screenshots, 1u) << "the proctor's capture was not uploaded";
    const std::string monitor = client_.Log("imgmonitor.txt");
    EXPECT_EQ(monitor.find("hand cap start"), monitor.rfind("hand cap start"))
        << "more than one capture: " << monitor;
}

// Monitoring and automatic captures on a fixed period: after the face check has opened the
// camera, the page switches both on with the shortest period the client takes; the monitor
// window opens, a snapshot goes up at once, and snapshots and captures keep coming each period.
TEST_F(FaceRoadsTest, MonitoringSnapshotsAndCapturesComeOnThePagesPeriod) {
    EnterExamPressing("faceCheck,faceMonitorQuick,snapShotQuick");
    ASSERT_TRUE(Callback("CLIENT_FACE_RECOGNITION_BLINK", 60s))
        << "the page never received the face check's result";
    const auto snapshot = Callback("CLIENT_FACE_COLLECTION", 30s);
    ASSERT_TRUE(snapshot) << "no snapshot after monitoring was switched on";
    EXPECT_TRUE(client_.WaitForLog("imgmonitor.txt", "create monitor ui1", 5s))
        << client_.Log("imgmonitor.txt");
    const auto capture = Callback("CLIENT_SNAP_SHOT", 30s);
    ASSERT_TRUE(capture) << "no capture after captures were switched on";
    EXPECT_NE(client_.Log("imgmonitor.txt").find("change time num"), std::string::npos)
        << "the capture settings did not reach the open monitor window";

    // Each period brings another snapshot and another capture, each uploaded.
    const auto uploads_before = session_.Sim().Requests(platform_sim::Endpoint::PageUpload).size();
    session_.Sim().ClearPageCallbacks();
    EXPECT_TRUE(Callback("CLIENT_FACE_COLLECTION", 30s)) << "no second snapshot";
    EXPECT_TRUE(Callback("CLIENT_SNAP_SHOT", 30s)) << "no second capture";
    EXPECT_GT(session_.Sim().Requests(platform_sim::Endpoint::PageUpload).size(), uploads_before);
}

TEST_F(FaceRoadsTest, FaceCheckWithABlinkUploadsTheIdentityPhotoAndTellsThePage) {
    EnterExamPressing("faceCheck");
    const auto result = Callback("CLIENT_FACE_RECOGNITION_BLINK", 60s);
    ASSERT_TRUE(result) << "the page never received the face check's result";
    const auto uploads = session_.Sim().Requests(platform_sim::Endpoint::PageUpload);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(result->value.find(R"("currentFaceId":"page-obj-)"), std::string::npos)
        << result->value;
    EXPECT_NE(result->value.find(R"("collectStatus":1)"), std::string::npos) << result->value;
    EXPECT_NE(result->value.find(R"("LiveDetectionStatus":1)"), std::string::npos) << result->value;
    // No 采集超时 hint on the way.
    EXPECT_FALSE(client_.Desktop().WaitForWindow(
        client_.Pid(),
        [](const qs::test::ShownWindow& w) { return w.width == 680 && w.height == 400; }, 0ms));
}

} // namespace
