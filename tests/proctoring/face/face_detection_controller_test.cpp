/*
 * Tests the face detection controller's duties outside the capture loop against a simulated
 * platform: the cloud token fetch with page cookies and retries, the mirror set-up, the
 * upload-address origin filter, settings parsing, form signing checked with OpenSSL, the camera
 * check and the stored current frame. Each test gets a fresh controller from the fixture. The
 * controller reports to a recording delegate, and the services file points every service at the
 * simulator. Its cookie reader returns two fixed cookies. Most work runs off the test thread and
 * shows up later in the delegate, the simulator's request list or the log files, so tests poll
 * with Eventually or the delegate's WaitFor.
 */
#include "proctoring/face_detection_controller.h"
#include "tests/support/test_paths.h"

#include "net/cookie_source.h"
#include "net/proxy_flags.h"
#include "tests/net/net_test_env.h"
#include "tests/proctoring/face/recording_delegate.h"
#include "tools/platform_sim/platform_sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform_sim::Endpoint;
using platform_sim::Fault;
using platform_sim::PlatformSim;
using testing::HasSubstr;
using testing::Not;
using Clock = std::chrono::steady_clock;

namespace fs = std::filesystem;

// Waits until the condition holds or the time is up.
template <typename Condition> bool Eventually(Condition condition, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    // The loop may end with a condition that turned true during the last sleep, so the check after
    // it still counts that case.
    while (Clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

class FaceDetectionControllerTest : public testing::Test {
protected:
    void SetUp() override {
        // Both network flags are global and cleared for every test, so no value left by an earlier
        // test reaches this one.
        UseProxyFlag = false;
        DirectConnectFlag = false;
        // The simulator must be running before WriteServices, which writes its base URL into the
        // services file.
        ASSERT_TRUE(platform_.Start());
        WriteServices("");
        // The form-signing tests sign with this private key and check the result against the
        // public half in VerifySignature.
        fs::copy_file(qs::test::SourceDir() / "resources/program/form_sign_key.pem",
                      folders_.Program() / "form_sign_key.pem");
        // The two cookies come back in this order; the token request's Cookie header is expected
        // as "sid=s3cret;uid=42;", each cookie as name=value followed by a semicolon.
        qs::net::SetCookieSnapshotReader([] {
            return std::vector<qs::net::PageCookie>{{"sid", "s3cret"}, {"uid", "42"}};
        });
        // The controller is built only after the services file and the key are in place.
        controller_ = std::make_unique<CFaceDetectionController>();
        controller_->SetDelegate(&delegate_);
        controller_->puid = 42;
    }
    void TearDown() override {
        // The controller goes first, while its cookie reader is still set, and the reader is
        // cleared last.
        controller_.reset();
        qs::net::SetCookieSnapshotReader({});
    }

    void WriteServices(const std::string& extra) {
        // Every service points at the simulator, and any extra lines come after the five entries;
        // SetUp passes an empty text, so only these five are listed.
        const std::string base = platform_.BaseUrl();
        folders_.WriteServices("[services]\nsign_on=" + base + "\ncloud_disk=" + base +
                               "\nexam_platform=" + base + "\nlog_service=" + base +
                               "\nmirror_manager=" + base + "\n" + extra);
    }

    qs::test::NetTestFolders folders_;
    PlatformSim platform_;
    qs::test::RecordingFaceDelegate delegate_;
    std::unique_ptr<CFaceDetectionController> controller_;
};

TEST_F(FaceDetectionControllerTest, ConstructionClearsTheTemporaryFoldersAndNamesTheImageFolder) {
    // The fixture's controller is dropped first, so the constructor under test runs after the
    // leftover files have been written.
    controller_.reset();
    for (const char* name : {"temp", "temp2", "temp3", "temp4"}) {
        qs::test::NetTestFolders::WriteFile(folders_.Data() / name / "left.bin", "x");
    }
    controller_ = std::make_unique<CFaceDetectionController>();
    for (const char* name : {"temp", "temp2", "temp3", "temp4"}) {
        EXPECT_FALSE(fs::exists(folders_.Data() / name)) << name;
    }
    // The image folder is built from the wide-string data folder with "/tempImg/" appended;
    // comparing as paths ignores how the separators are spelled.
    EXPECT_EQ(fs::path(controller_->GetImageBaseFolder()),
              fs::path(folders_.Data().wstring() + L"/tempImg/"));
}

TEST_F(FaceDetectionControllerTest, CloudTokenIsFetchedWithThePageCookies) {
    controller_->StartCloudInit();
    ASSERT_TRUE(Eventually([&] { return !controller_->GetCloudToken().empty(); }, 10s));
    EXPECT_EQ(controller_->GetCloudToken(), "tok-5f2c9a");
    auto requests = platform_.Requests(Endpoint::CloudToken);
    // A single successful fetch makes exactly one request to the token endpoint.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Cookie"), "sid=s3cret;uid=42;");
}

// How often a text stands in a log.
size_t Occurrences(const std::string& log, const std::string& text) {
    size_t count = 0;
    // The search resumes one character past each match, so overlapping matches count: "aa" is
    // found 3 times in "aaaa". An empty text would be counted size + 1 times.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(FaceDetectionControllerTest, CloudTokenFailuresAreRetriedSixTimesThenLeaveNoToken) {
    size_t fetches = 0;
    // Two faults are tried in turn on one controller: a reply that cannot be read and an error
    // reply.
    for (Fault fault : {Fault::Garbage, Fault::ErrorReply}) {
        // Requests are cleared for each fault, so each round counts its own six tries.
        platform_.ClearRequests();
        platform_.SetFault(Endpoint::CloudToken, fault);
        controller_->StartCloudInit();
        // The fetch logs its error once its tries are over: no request follows that line.
        ++fetches;
        ASSERT_TRUE(Eventually(
            [&] {
                return Occurrences(folders_.ReadLog("faceController.txt"),
                                   "cloud init result.err") >= fetches;
            },
            20s));
        // Six tries in all, and the failed fetch leaves the token empty.
        EXPECT_EQ(platform_.Requests(Endpoint::CloudToken).size(), 6u);
        EXPECT_EQ(controller_->GetCloudToken(), "");
    }
}

// StopAll runs whenever the page switches the automatic capture off; a token
// fetch under way must still deliver its token.
TEST_F(FaceDetectionControllerTest, StopAllDoesNotLoseACloudTokenFetchUnderWay) {
    platform_.SetStall(800ms);
    platform_.SetFault(Endpoint::CloudToken, Fault::Stall);
    controller_->StartCloudInit();
    // The fault is cleared only once the first request has arrived.
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudToken, 1, 5s));
    platform_.SetFault(Endpoint::CloudToken, Fault::None);
    const auto begin = Clock::now();
    controller_->StopAll();
    // StopAll must come back within 3.5 s even with a token request held 800 ms by the simulator.
    EXPECT_LT(Clock::now() - begin, 3500ms);
    ASSERT_TRUE(Eventually([&] { return !controller_->GetCloudToken().empty(); }, 10s));
    EXPECT_EQ(controller_->GetCloudToken(), "tok-5f2c9a");
}

TEST_F(FaceDetectionControllerTest, ANewerTokenFetchReplacesOneStalledAndTheOldOneStoresNothing) {
    platform_.SetStall(3000ms);
    platform_.SetFault(Endpoint::CloudToken, Fault::Stall);
    controller_->StartCloudInit();
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudToken, 1, 5s));
    platform_.SetFault(Endpoint::CloudToken, Fault::ErrorReply);
    controller_->StartCloudInit();
    // Seven requests are the stalled one plus the six tries of the newer fetch, which now gets
    // error replies.
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::CloudToken, 7, 15s));
    // The newer fetch has ended (it logs its error last), and the stalled request of the older
    // one has been answered: the older fetch is waiting for nothing any more.
    ASSERT_TRUE(Eventually(
        [&] {
            // A nonzero status on request 0 shows that the simulator has answered the stalled
            // request.
            return folders_.ReadLog("faceController.txt").find("cloud init result.err") !=
                       std::string::npos &&
                   platform_.Requests(Endpoint::CloudToken)[0].status != 0;
        },
        20s));
    // The older fetch's late answer must not store a token over the newer fetch's failure.
    EXPECT_EQ(controller_->GetCloudToken(), "");
}

TEST_F(FaceDetectionControllerTest, MirrorCourseFetchesTheMirrorDomainAndItsToken) {
    // A course marked as mirror starts the mirror lookup, with the course's fid as a query
    // parameter.
    controller_->ParseCourseData(L"1001", R"({"courseId":"c1","isMirror":1})");
    EXPECT_TRUE(controller_->IsMirrorMode());
    std::string domain, token;
    ASSERT_TRUE(Eventually(
        [&] {
            controller_->GetMirrorCloud(domain, token);
            return !token.empty();
        },
        10s));
    EXPECT_EQ(domain, platform_.BaseUrl());
    EXPECT_EQ(token, "tok-5f2c9a");
    auto lookups = platform_.Requests(Endpoint::MirrorManager);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].Param("fid"), "1001");

    // "isMirror" false afterwards keeps the mirror storage but leaves mirror mode.
    controller_->ParseCourseData(L"1001", R"({"courseId":"c1","isMirror":0})");
    EXPECT_FALSE(controller_->IsMirrorMode());
    controller_->GetMirrorCloud(domain, token);
    // Leaving mirror mode keeps the storage fetched earlier, so the token is still there.
    EXPECT_EQ(token, "tok-5f2c9a");
}

TEST_F(FaceDetectionControllerTest, MirrorInitRunsOnceAndStopsWithinItsBound) {
    platform_.SetStall(1500ms);
    platform_.SetFault(Endpoint::MirrorManager, Fault::Stall);
    controller_->StartMirrorInit(L"1001");
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::MirrorManager, 1, 5s));
    // Asked again while the first waits for its answer: nothing more starts.
    controller_->StartMirrorInit(L"1001");
    std::string domain, token;
    ASSERT_TRUE(Eventually(
        [&] {
            controller_->GetMirrorCloud(domain, token);
            return !token.empty();
        },
        10s));
    // The set-up has ended with the mirror storage; its one look-up was all there was.
    EXPECT_EQ(platform_.Requests(Endpoint::MirrorManager).size(), 1u);
    controller_->StopMirrorInit();

    // A set-up stalled in its look-up is stopped within the bound.
    platform_.SetStall(5000ms);
    controller_->StartMirrorInit(L"1001");
    ASSERT_TRUE(platform_.WaitForRequests(Endpoint::MirrorManager, 2, 5s));
    const auto begin = Clock::now();
    controller_->StopMirrorInit();
    EXPECT_LT(Clock::now() - begin, 1500ms);
    controller_->GetMirrorCloud(domain, token);
    // A stopped set-up leaves no domain and no mirror mode.
    EXPECT_EQ(domain, "");
    EXPECT_FALSE(controller_->IsMirrorMode());

    // A new set-up is accepted at once.
    platform_.SetFault(Endpoint::MirrorManager, Fault::None);
    controller_->StartMirrorInit(L"1002");
    ASSERT_TRUE(Eventually(
        [&] {
            controller_->GetMirrorCloud(domain, token);
            return !token.empty();
        },
        10s));
}

// A page's upload address receives the candidate's photos: it is kept only on one of the
// platform's origins as a whole (scheme, host and port), and only over https unless it is this
// PC's loopback (the simulator).
TEST_F(FaceDetectionControllerTest, UploadAddressIsKeptOnlyOnThePlatformsOrigins) {
    const std::string base = platform_.BaseUrl();
    folders_.WriteServices("[services]\nsign_on=" + base +
                           "\ncloud_disk=https://pan.example.edu:8443" + "\nexam_platform=" + base +
                           "\nlog_service=http://logs.example.edu" +
                           "\nupload_hosts=upload.example.org, https://files.example.org:9443\n");
    const std::string otherPort =
        "http://127.0.0.1:" + std::to_string(platform_.Port() == 65535 ? 1 : platform_.Port() + 1);
    struct Case {
        std::string url;
        bool kept;
    };
    // The cases cover scheme, host case, explicit and default ports, a suffix host, user-info
    // tricks and unparseable text. Listed hosts without a scheme are kept only over https on port
    // 443.
    for (const Case& c : {
             Case{base + "/exam/uploadImage", true},
             Case{otherPort + "/exam/uploadImage", false},
             Case{"https://pan.example.edu:8443/up?x=1", true},
             Case{"https://PAN.example.edu:8443/up", true},
             Case{"https://pan.example.edu/up", false},
             Case{"http://pan.example.edu:8443/up", false},
             Case{"http://logs.example.edu/up", false},
             Case{"https://upload.example.org/u", true},
             Case{"https://upload.example.org:443/u", true},
             Case{"https://upload.example.org:8443/u", false},
             Case{"http://upload.example.org/u", false},
             Case{"https://files.example.org:9443/x", true},
             Case{"https://files.example.org/x", false},
             Case{"https://evil.example.net/upload", false},
             Case{"https://upload.example.org.evil.net/u", false},
             Case{"https://upload.example.org@evil.net/u", false},
             Case{"https://evil.net\\@upload.example.org/u", false},
             Case{"ftp://upload.example.org/u", false},
             Case{"not a url", false},
         }) {
        std::string json = c.url;
        // Each backslash is doubled so the address survives as a JSON string. The search resumes
        // two characters on to skip the inserted pair: one backslash in the address becomes two in
        // the JSON.
        for (size_t at = json.find('\\'); at != std::string::npos; at = json.find('\\', at + 2)) {
            json.insert(at, 1, '\\');
        }
        controller_->ParseUploadUrl(R"({"uploadConfig":{"uploadUrl":")" + json + R"("}})");
        EXPECT_EQ(controller_->GetUploadUrl(), c.kept ? c.url : "") << c.url;
    }
    // A rejected address is written to the log.
    EXPECT_THAT(folders_.ReadLog("faceController.txt"), HasSubstr("https://evil.example.net"));
    // An empty text clears an address kept earlier.
    controller_->ParseUploadUrl("");
    EXPECT_EQ(controller_->GetUploadUrl(), "");
}

TEST_F(FaceDetectionControllerTest, UnreadableSettingsStoreTheDefaultsAndLogNoPageText) {
    // A readable text first stores enable on, so the later check shows that a broken text
    // overwrites what was stored.
    controller_->ParseScreenCaptureByAutomatic(
        R"({"enable":1,"internalTime":60000,"funconfig":"f1","startCapture":0})");
    EXPECT_TRUE(controller_->GetScreenCaptureByAutomaticSettings().enable);

    // The JSON lacks its closing brace, and the token in it must not reach the log.
    const std::string broken = R"({"enable":1,"uploadUrl":"https://x/?_token=SECRET")";
    const CaptureSettings parsed = controller_->ParseScreenCaptureByAutomatic(broken);
    const CaptureSettings stored = controller_->GetScreenCaptureByAutomaticSettings();
    // Both the returned and the stored settings fall back to the same defaults: disabled,
    // startCapture on, interval 0 and an empty funconfig.
    for (const CaptureSettings& settings : {parsed, stored}) {
        EXPECT_FALSE(settings.enable);
        EXPECT_TRUE(settings.startCapture);
        EXPECT_EQ(settings.interval, 0);
        EXPECT_EQ(settings.funconfig, "");
    }
    const std::string log = folders_.ReadLog("faceController.txt");
    EXPECT_THAT(log, HasSubstr("CFaceDetectionController::ParseScreenCaptureByAutomatic"));
    EXPECT_THAT(log, Not(HasSubstr("SECRET")));
}

TEST_F(FaceDetectionControllerTest, StopAllResetsTheSettingsButKeepsTheRandomBounds) {
    controller_->ParseFaceMonitor(
        R"({"enable":1,"internalTime":30000,"funconfig":{"a":1},"controlType":1,)"
        R"("random":{"randomMin":2,"randomMax":9}})");
    controller_->StopAll();
    const CaptureSettings after = controller_->GetFaceMonitorSettings();
    EXPECT_FALSE(after.enable);
    EXPECT_FALSE(after.controlType);
    EXPECT_EQ(after.interval, 0);
    EXPECT_EQ(after.funconfig, "");
    // StopAll clears the other settings, but the random bounds 2 and 9 parsed from the page stay.
    EXPECT_EQ(after.randomMin, 2);
    EXPECT_EQ(after.randomMax, 9);
}

TEST_F(FaceDetectionControllerTest, ScreenCuttingAndLifecycleTexts) {
    // Only is_open equal to 1 turns screen cutting on; broken JSON reads as off.
    EXPECT_TRUE(controller_->ParseScreenCuttingData(R"({"is_open":1})"));
    EXPECT_FALSE(controller_->ParseScreenCuttingData(R"({"is_open":0})"));
    EXPECT_FALSE(controller_->ParseScreenCuttingData("{broken"));
    EXPECT_EQ(controller_->BuildLifecycleStatusJson(true), R"({"status":1})");
    EXPECT_EQ(controller_->BuildLifecycleStatusJson(false), R"({"status":0})");
}

TEST_F(FaceDetectionControllerTest, FaceCheckResultsWithoutAPhoto) {
    struct Case {
        int result;
        std::string json;
    };
    // Result 1 maps to liveness status -3 and result 2 to -4, both with collectStatus 0; results
    // 0, 5 and 9 produce no text.
    for (const Case& c :
         {Case{1, R"("LiveDetectionStatus":-3)"}, Case{2, R"("LiveDetectionStatus":-4)"},
          Case{0, ""}, Case{5, ""}, Case{9, ""}}) {
        const std::string json = controller_->BuildFaceCheckResultJson(c.result);
        if (c.json.empty()) {
            EXPECT_EQ(json, "") << c.result;
        } else {
            EXPECT_THAT(json, HasSubstr(c.json)) << c.result;
            EXPECT_THAT(json, HasSubstr(R"("collectStatus":0)")) << c.result;
        }
    }
}

// The public half of the shipped signing key, to check the signatures.
bool VerifySignature(const std::string& text, const std::string& base64) {
    const fs::path publicKey =
        qs::test::SourceDir() / "tests/foundation/fixtures/form_sign_public.pem";
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(publicKey.c_str(), "r"), &BIO_free);
    if (!bio) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // The buffer is larger than needed, since decoded data is three quarters of the base64 length.
    std::vector<unsigned char> signature(base64.size());
    // EVP_DecodeBlock counts three bytes for every four characters, padding included.
    const int length =
        EVP_DecodeBlock(signature.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                        static_cast<int>(base64.size()));
    if (!key || length <= 0) {
        return false;
    }
    size_t padding = 0;
    for (auto it = base64.rbegin(); it != base64.rend() && *it == '='; ++it) {
        padding++;
    }
    // The trailing '=' count is subtracted: a 256-byte signature is 344 characters ending in "==",
    // which decode to 258 bytes, and 258 - 2 = 256.
    const size_t size = static_cast<size_t>(length) - padding;
    signature.resize(size);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The key context filled in by EVP_DigestVerifyInit belongs to ctx and is freed with it.
    EVP_PKEY_CTX* keyCtx = nullptr;
    // The signature is checked as RSA over SHA-256 with PKCS#1 v1.5 padding.
    if (EVP_DigestVerifyInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

std::string JsonString(const std::string& json, const std::string& key) {
    // Only the compact form "key":"value" is found; there is no unescaping, and the value ends at
    // the next quote. A missing key gives an empty text.
    const std::string marker = "\"" + key + "\":\"";
    const size_t start = json.find(marker);
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t valueStart = start + marker.size();
    return json.substr(valueStart, json.find('"', valueStart) - valueStart);
}

TEST_F(FaceDetectionControllerTest, FormSignaturesVerifyWithThePublicKey) {
    const std::string page = platform_.BaseUrl() + "/exam/paper?id=7";
    controller_->StartFormSign(R"({"typeFlag":"submit","data":{"b":"2","a":"1","c":""}})", page);
    ASSERT_TRUE(delegate_.WaitFor("OnFormSignResult"));
    const std::string answer = delegate_.Of("OnFormSignResult")[0].text;
    EXPECT_EQ(JsonString(answer, "typeFlag"), "submit");
    const std::string signature = JsonString(answer, "signToken");
    ASSERT_FALSE(signature.empty());
    // "a1b2" verifies and "a1b2c" does not: the signed text is the data's keys in sorted order,
    // each followed by its value, and the empty value of "c" adds nothing.
    EXPECT_TRUE(VerifySignature("a1b2", signature));
    EXPECT_FALSE(VerifySignature("a1b2c", signature));

    // Without "data" the request is still answered, with an empty signature.
    controller_->StartFormSign(R"({"typeFlag":"t2"})", page);
    ASSERT_TRUE(delegate_.WaitFor("OnFormSignResult", 2));
    const std::string second = delegate_.Of("OnFormSignResult")[1].text;
    EXPECT_EQ(JsonString(second, "typeFlag"), "t2");
    EXPECT_EQ(JsonString(second, "signToken"), "");
}

TEST_F(FaceDetectionControllerTest, FormSignRequestsFromOtherSitesAreNotAnswered) {
    // A foreign https site, a local file and an empty page address are all refused.
    for (const std::string& page : {std::string("https://evil.example.net/form"),
                                    std::string("file:///tmp/form.html"), std::string()}) {
        controller_->StartFormSign(R"({"typeFlag":"submit","data":{"a":"1"}})", page);
    }
    // Once this list is set, the simulator's own base URL is refused as well; host case and an
    // explicit :443 on https still match the listed origin.
    controller_->SetFormSignOrigins({"https://exam.example.org"});
    controller_->StartFormSign(R"({"typeFlag":"other","data":{"a":"1"}})",
                               platform_.BaseUrl() + "/exam");
    controller_->StartFormSign(R"({"typeFlag":"exam","data":{"a":"1"}})",
                               "https://EXAM.example.org:443/paper");
    // A request lets the one before it finish and answer first, so once the last request is
    // answered any answer to an earlier one would be in already.
    ASSERT_TRUE(delegate_.WaitFor("OnFormSignResult"));
    auto answers = delegate_.Of("OnFormSignResult");
    // Only the request from the listed origin gets an answer.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(JsonString(answers[0].text, "typeFlag"), "exam");
    EXPECT_THAT(folders_.ReadLog("faceController.txt"), HasSubstr("https://evil.example.net"));
}

TEST_F(FaceDetectionControllerTest, CameraCheckWithoutCamerasReportsNoCamera) {
    controller_->StartCameraCheck();
    ASSERT_TRUE(delegate_.WaitFor("OnNoCamera"));
    // With no cameras the state is 0 and there are not multiple cameras.
    EXPECT_EQ(controller_->GetCameraState(), 0);
    EXPECT_FALSE(controller_->HasMultipleCameras());
}

TEST_F(FaceDetectionControllerTest, CurrentFrameIsACopyAndStopAllEmptiesIt) {
    // Status 1 means no frame is stored; status 0 means a frame is present.
    EXPECT_EQ(controller_->GetCurrentFrame().status, 1);
    cv::Mat image(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
    controller_->StoreCurrentFrame(image);
    // Changing the caller's image after storing it leaves the stored frame as it was, so the
    // controller keeps its own copy.
    image.setTo(cv::Scalar(0, 0, 0));
    CameraFrame frame = controller_->GetCurrentFrame();
    EXPECT_EQ(frame.status, 0);
    ASSERT_EQ(frame.image.cols, 64);
    EXPECT_EQ(frame.image.at<cv::Vec3b>(5, 5)[2], 30);
    // The returned frame is a copy too: painting over it does not reach the stored frame.
    frame.image.setTo(cv::Scalar(1, 1, 1));
    EXPECT_EQ(controller_->GetCurrentFrame().image.at<cv::Vec3b>(5, 5)[2], 30);

    // StopAll drops the stored frame, so status is 1 again with an empty image.
    controller_->StopAll();
    frame = controller_->GetCurrentFrame();
    EXPECT_EQ(frame.status, 1);
    EXPECT_TRUE(frame.image.empty());
}

} // namespace
