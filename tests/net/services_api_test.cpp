/*
 * Drives the CServicesApi singleton against two local PlatformSim servers: one stands in for every
 * configured platform service, and the other serves as the mirror or as a foreign origin. SetUp
 * turns off both proxy flags, starts the simulators, writes a services file that points every
 * service at the platform simulator, installs a process-wide cookie reader and writes a small face
 * image. Each test then sets replies or faults on the simulators, calls the API, and checks the
 * recorded requests, the returned error texts and the log files under the test folders. The
 * singleton, the cookie reader, the clock and the log files all persist between calls. Because of
 * that, tests clear replies and requests between cases, and the redaction tests read accumulated
 * logs by substring.
 */
#include "net/services_api.h"

#include "foundation/server_conf.h"
#include "foundation/time_helpers.h"
#include "net/cookie_source.h"
#include "net/proxy_flags.h"
#include "tests/foundation/cipher_fixtures.h"
#include "tests/net/net_test_env.h"
#include "tools/platform_sim/fault_replies.h"
#include "tools/platform_sim/platform_sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using platform_sim::Endpoint;
using platform_sim::Fault;
using platform_sim::PlatformSim;
using platform_sim::RecordedRequest;
using platform_sim::Reply;
using testing::HasSubstr;
using testing::Not;

// Builds one char from each wchar_t. A character outside char's range does not survive the
// conversion, so this is used only to compare ASCII error texts and to print failure messages;
// Chinese texts are compared in wide form.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Returns the same instant on every call, so a signature the test builds and the one the API sends
// during a request come from the same moment even if they are computed milliseconds apart.
class FixedClock : public FoundationClock {
public:
    // ms is milliseconds since the Unix epoch, the unit NowMs reports.
    explicit FixedClock(int64_t ms) : ms_(ms) {}
    int64_t NowMs() override { return ms_; }

private:
    int64_t ms_;
};

class ServicesApiTest : public testing::Test {
protected:
    // Both flags are cleared so requests go straight to the loopback simulators and no proxy
    // setting left over from another test reroutes them.
    void SetUp() override {
        UseProxyFlag = false;
        DirectConnectFlag = false;
        // The simulators must be started before the services file is written, because BaseUrl
        // carries the port they bind on start.
        ASSERT_TRUE(platform_.Start());
        ASSERT_TRUE(mirror_.Start());
        folders_.WriteServices(
            "[services]\nsign_on=" + platform_.BaseUrl() + "\ncloud_disk=" + platform_.BaseUrl() +
            "/\nexam_platform=" + platform_.BaseUrl() + "\nlog_service=" + platform_.BaseUrl() +
            "\nmirror_manager=" + platform_.BaseUrl() + "\n");
        SetCookies({{"a", "1"}, {"b", "2"}});
        image_ = folders_.Root() / "face 1.jpg";
        qs::test::NetTestFolders::WriteFile(image_, "\xFF\xD8jpeg");
    }
    // The reader is process-wide and would otherwise keep returning this fixture's cookies to
    // later tests.
    void TearDown() override { qs::net::SetCookieSnapshotReader({}); }

    static void SetCookies(std::vector<qs::net::PageCookie> cookies) {
        // The vector is captured by value, so the reader keeps returning the same list after the
        // caller's copy is gone.
        qs::net::SetCookieSnapshotReader([cookies] { return cookies; });
    }

    // Rewrites config.ini in the program folder. The mirror flag is taken from the cipher fixtures
    // in its stored form, the domain points at the mirror simulator, and the /mirror and /pan
    // prefixes are the ones the routing test expects in mirror mode.
    void SetMirrorMode(bool on) {
        auto fixtures = LoadCipherFixtures();
        qs::test::NetTestFolders::WriteFile(
            folders_.Program() / "config.ini",
            "[URL]\nmirror=" + fixtures[on ? "mirror_on" : "mirror_off"].value +
                "\ndomain=" + mirror_.BaseUrl() + "\ndomainPath=/mirror\npanPath=/pan\n");
    }

    // A singleton, so configuration and log state carry over between tests and between cases
    // within a test.
    CServicesApi& Api() { return CServicesApi::GetInstance(); }

    // The one request that reached either simulator.
    std::pair<std::string, RecordedRequest> OnlyRequest() {
        // Fails the test unless exactly one request in total arrived at the two simulators. It
        // returns the platform's request first if one is present, and returns "none" with an empty
        // request when nothing arrived, so callers can still compare without crashing.
        auto atPlatform = platform_.Requests();
        auto atMirror = mirror_.Requests();
        EXPECT_EQ(atPlatform.size() + atMirror.size(), 1u);
        if (!atPlatform.empty()) {
            return {"platform", atPlatform.front()};
        }
        if (!atMirror.empty()) {
            return {"mirror", atMirror.front()};
        }
        return {"none", {}};
    }

    // Clears both simulators so OnlyRequest and the at(0) lookups see only the next call's
    // traffic.
    void ClearRequests() {
        platform_.ClearRequests();
        mirror_.ClearRequests();
    }

    qs::test::NetTestFolders folders_;
    PlatformSim platform_;
    // A second simulator used as the mirror host in mirror mode, and as an origin the API must not
    // trust (other port) in the cookie and redirect tests.
    PlatformSim mirror_;
    // Path of the face image written in SetUp; the upload calls read it from disk.
    std::filesystem::path image_;
};

TEST_F(ServicesApiTest, EveryCallSucceedsAgainstThePlatform) {
    const std::string agent = BuildUserAgent();
    // GET requests still carry the form content type and the built user agent. The Cookie header
    // is expected only on calls that send page cookies; calls without them must send an empty or
    // absent header.
    auto expectGetHeaders = [&](const RecordedRequest& sent, bool cookies) {
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(sent.Header("User-Agent"), agent);
        EXPECT_EQ(sent.Header("Cookie"), cookies ? "a=1;b=2;" : "");
    };
    std::wstring error;

    LoginUserDetail detail;
    ReplyStatus status;
    ASSERT_TRUE(Api().GetLoginUserInfoForEasemob2(detail, status, error)) << Narrow(error);
    EXPECT_EQ(detail.puid, 12345);
    EXPECT_EQ(detail.name, L"张三");
    EXPECT_EQ(detail.imUserId, "qs_12345");
    EXPECT_EQ(detail.imPassword, "im-pass-12345");
    EXPECT_TRUE(status.success);
    expectGetHeaders(platform_.Requests(Endpoint::SignOn).at(0), true);

    std::string token;
    ASSERT_TRUE(Api().GetCloudToken(12345, token, error)) << Narrow(error);
    EXPECT_EQ(token, "tok-5f2c9a");
    expectGetHeaders(platform_.Requests(Endpoint::CloudToken).at(0), true);

    token.clear();
    // The mirror variant sends to the given base URL with the same path as the platform call, not
    // the /pan prefix used in mirror mode.
    ASSERT_TRUE(Api().GetMirrorCloudToken(12345, mirror_.BaseUrl(), token, error));
    EXPECT_EQ(token, "tok-5f2c9a");
    EXPECT_EQ(mirror_.Requests(Endpoint::CloudToken).at(0).path, "/api/token/uservalid");

    std::string objectId;
    // The token holds a space, & and = so the query check below shows it is percent-encoded into a
    // single _token value.
    ASSERT_TRUE(Api().UploadFaceImageInfo(12345, "tok x&y=1", image_.string(), objectId, error))
        << Narrow(error);
    EXPECT_THAT(objectId, testing::StartsWith("obj-"));
    auto upload = platform_.Requests(Endpoint::CloudUpload).at(0);
    EXPECT_EQ(upload.path, "/upload");
    // The token is percent-encoded: it cannot add parameters of its own.
    EXPECT_EQ(upload.query, "uploadtype=examkeeper&_token=tok%20x%26y%3D1");
    EXPECT_EQ(upload.Param("_token"), "tok x&y=1");
    ASSERT_EQ(upload.parts.size(), 2u);
    EXPECT_EQ(upload.parts[0].filename, "face 1.jpg");
    EXPECT_EQ(upload.parts[1].name, "puid");
    EXPECT_EQ(upload.parts[1].content, "12345");
    EXPECT_EQ(upload.Header("Cookie"), "a=1;b=2;");
    // A multipart upload must not advertise a urlencoded body, which is the content type every GET
    // above uses.
    EXPECT_FALSE(upload.HasHeader("Content-Type") &&
                 upload.Header("Content-Type").find("urlencoded") != std::string::npos);

    objectId.clear();
    ASSERT_TRUE(Api().UploadFaceImageInfoFromMirror(12345, mirror_.BaseUrl(), "t", image_.string(),
                                                    objectId, error));
    EXPECT_THAT(objectId, testing::StartsWith("obj-"));
    EXPECT_EQ(mirror_.Requests(Endpoint::CloudUpload).at(0).query,
              "uploadtype=examkeeper&_token=t");

    objectId.clear();
    // UploadFaceImage takes a complete URL. Its own query (k=v) is sent unchanged and nothing is
    // appended to it.
    ASSERT_TRUE(Api().UploadFaceImage(12345, platform_.Url(Endpoint::PageUpload) + "?k=v",
                                      image_.string(), objectId, error));
    EXPECT_THAT(objectId, testing::StartsWith("page-obj-"));
    EXPECT_EQ(platform_.Requests(Endpoint::PageUpload).at(0).query, "k=v");

    std::wstring loginUrl;
    ASSERT_TRUE(Api().GetNewLoginUrl(L"50001", loginUrl, error));
    // The login URL comes back built from the platform base with the fid passed in.
    EXPECT_EQ(Narrow(loginUrl), platform_.BaseUrl() + "/exam/login?fid=50001");
    expectGetHeaders(platform_.Requests(Endpoint::LoginAddress).at(0), false);

    auto zip = folders_.Root() / "20240131093005_50001_12345_127.0.0.1_exam.zip";
    qs::test::NetTestFolders::WriteFile(zip, "PK\x03\x04");
    // Preset so the next check shows that a successful upload clears error instead of leaving it
    // alone.
    error = L"untouched";
    ASSERT_TRUE(Api().UploadLogFile(12345, zip.wstring(), error));
    EXPECT_TRUE(error.empty());
    auto log = platform_.Requests(Endpoint::LogUpload).at(0);
    ASSERT_EQ(log.parts.size(), 2u);
    EXPECT_EQ(log.parts[0].filename, zip.filename().string());
    EXPECT_EQ(log.parts[1].name, "enc");
    // The log upload carries the day's signature as a multipart field named enc and sends no
    // cookies.
    EXPECT_EQ(log.parts[1].content, Api().BuildLogUploadSignature());
    EXPECT_FALSE(log.HasHeader("Cookie"));

    std::string domain;
    // The fid holds a space and & to show it is percent-encoded into the mirror-manager query
    // before the signature parameter, while the signature is built from the raw fid.
    ASSERT_TRUE(Api().GetPanMirrorUrl(L"50 01&x", domain, error));
    EXPECT_EQ(domain, platform_.BaseUrl());
    auto lookup = platform_.Requests(Endpoint::MirrorManager).at(0);
    EXPECT_EQ(lookup.query, "fid=50%2001%26x&enc=" + Api().BuildMirrorManagerSignature("50 01&x"));
    expectGetHeaders(lookup, false);
    EXPECT_EQ(folders_.ReadLog("exam_services.txt"), "");
}

// Checks the order of the argument checks: an empty mirror domain is reported before a bad puid,
// and a bad puid before missing cookies. No request leaves while any check fails.
TEST_F(ServicesApiTest, ChecksRunInOrderBeforeAnyRequest) {
    // An empty cookie list makes the cookie check fail for every call that sends cookies.
    SetCookies({});
    std::string text;
    std::wstring error;
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::wstring error;
        std::string logLine;
    };
    // The token URL appears in the log lines even though no request is made, so the URL is built
    // before the checks run.
    const std::string tokenUrl = platform_.BaseUrl() + "/api/token/uservalid";
    // Each case gives the exact error text and a part of the log line that must appear. Entries
    // ending in \r\n also fix where the line ends; the others check only a prefix.
    const Case cases[] = {
        {"empty mirror domain before puid and cookie",
         [&] { return Api().GetMirrorCloudToken(0, "", text, error); }, L"镜像域名信息为空",
         "fun:[CServicesApi::GetMirrorCloudToken],err:[镜像域名信息为空]\r\n"},
        {"empty mirror domain on upload",
         [&] {
             return Api().UploadFaceImageInfoFromMirror(0, "", "t", image_.string(), text, error);
         },
         L"镜像域名信息为空", "fun:[CServicesApi::UploadFaceImageInfoFromMirror],err:["},
        {"puid before cookie", [&] { return Api().GetCloudToken(0, text, error); },
         L"puid is invalid number",
         "fun:[CServicesApi::GetCloudToken],url:[" + tokenUrl + "],err:[puid is invalid number]"},
        {"puid on page upload",
         [&] {
             // puid -4 shows negative numbers are rejected like zero, and the URL is on a reserved
             // .invalid host, so a request that slipped through could not reach any server.
             return Api().UploadFaceImage(-4, "http://x.invalid/u", image_.string(), text, error);
         },
         L"puid is invalid number",
         "fun:[CServicesApi::UploadFaceImage],url:[http://x.invalid/u],err:[puid is invalid "
         "number]"},
        {"cookie", [&] { return Api().GetCloudToken(1, text, error); }, L"cookie is empty",
         "fun:[CServicesApi::GetCloudToken],url:[" + tokenUrl + "],err:[cookie is empty]\r\n"},
        {"cookie on upload",
         [&] { return Api().UploadFaceImageInfo(1, "t", image_.string(), text, error); },
         L"cookie is empty", "fun:[CServicesApi::UploadFaceImageInfo],url:["},
        {"cookie on sign-on",
         [&] {
             LoginUserDetail detail;
             ReplyStatus status;
             return Api().GetLoginUserInfoForEasemob2(detail, status, error);
         },
         L"cookie is empty",
         "fun:[CServicesApi::GetLoginUserInfoForEasemob2],url:[" + platform_.BaseUrl() +
             "/apis/login/userLogin4Uname.do],err:[cookie is empty]\r\n"},
    };
    // error is cleared before each case because the API writes into it. The log accumulates across
    // cases, so only a substring is matched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(c.call());
        EXPECT_EQ(error, c.error);
        EXPECT_THAT(folders_.ReadLog("exam_services.txt"), HasSubstr(c.logLine));
    }
    // Neither simulator may have received anything from the failing cases.
    EXPECT_TRUE(platform_.Requests().empty());
    EXPECT_TRUE(mirror_.Requests().empty());

    // The calls that carry no cookies still run.
    std::wstring loginUrl;
    // With no cookies at all, the login address, mirror-manager and log-upload calls still
    // succeed, and UploadLogFile accepts puid 0.
    EXPECT_TRUE(Api().GetNewLoginUrl(L"1", loginUrl, error));
    EXPECT_TRUE(Api().GetPanMirrorUrl(L"1", text, error));
    auto zip = folders_.Root() / "p.zip";
    qs::test::NetTestFolders::WriteFile(zip, "PK");
    EXPECT_TRUE(Api().UploadLogFile(0, zip.wstring(), error));
}

// Maps each kind of bad reply on each endpoint to the exact error text the API returns, including
// the trailing newline some texts carry.
TEST_F(ServicesApiTest, ReaderFailuresGiveTheirTexts) {
    struct Case {
        Endpoint endpoint;
        // When reply is empty, fault decides what the simulator sends instead.
        std::optional<Reply> reply; // none: the fault below
        Fault fault;
        std::wstring error;
    };
    // In the second sign-on case "mes" wins over errorMsg. The PageUpload case shows a top-level
    // objectId is not accepted.
    const Case cases[] = {
        {Endpoint::SignOn, Reply(200, R"({"result":0,"errorMsg":"用户未登录"})"), Fault::None,
         L"用户未登录"},
        {Endpoint::SignOn, Reply(200, R"({"result":0,"errorMsg":"e","mes":"请重新登录"})"),
         Fault::None, L"请重新登录"},
        {Endpoint::SignOn, Reply(200, R"({"result":1})"), Fault::None,
         L"msg is not exist or not object"},
        {Endpoint::SignOn, std::nullopt, Fault::Garbage, L"User info json parse failed!\n"},
        {Endpoint::CloudToken, Reply(200, R"({"result":true,"_token":""})"), Fault::None,
         L"Get cloud token failure!"},
        {Endpoint::CloudToken, std::nullopt, Fault::ErrorReply, L"服务暂不可用"},
        {Endpoint::CloudToken, std::nullopt, Fault::Garbage, L"Document, parse failed!\n"},
        {Endpoint::CloudToken, Reply(200, "", "text/plain"), Fault::None, L"Json is empty!"},
        {Endpoint::CloudToken, Reply(200, "null"), Fault::None, L"document is null!\n"},
        {Endpoint::CloudToken, std::nullopt, Fault::Http500, L"curl_easy_getinfo status_code:500"},
        {Endpoint::CloudUpload, Reply(200, R"({"result":true,"objectId":""})"), Fault::None,
         L"Get objectId failure!"},
        {Endpoint::CloudUpload, Reply(200, R"({"result":true})"), Fault::None,
         L"Get objectId failure!"},
        {Endpoint::CloudUpload, std::nullopt, Fault::ErrorReply, L"服务暂不可用"},
        {Endpoint::CloudUpload, std::nullopt, Fault::Http500, L"curl_easy_getinfo status_code:500"},
        {Endpoint::PageUpload, Reply(200, R"({"result":true,"objectId":"top-level"})"), Fault::None,
         L"Get objectId failure!"},
        {Endpoint::LoginAddress, Reply(200, R"({"status":true,"msg":""})"), Fault::None,
         L"user login url is empty"},
        {Endpoint::LoginAddress, std::nullopt, Fault::ErrorReply, L"单位不存在"},
        {Endpoint::LogUpload, std::nullopt, Fault::ErrorReply, L"签名错误"},
        {Endpoint::LogUpload, std::nullopt, Fault::Garbage, L"Document, parse failed!\n"},
        {Endpoint::MirrorManager, Reply(200, R"({"result":true,"data":{}})"), Fault::None,
         L"Get cloud domain failure!"},
        {Endpoint::MirrorManager, std::nullopt, Fault::ErrorReply, L"服务暂不可用"},
    };
    auto zip = folders_.Root() / "p.zip";
    qs::test::NetTestFolders::WriteFile(zip, "PK");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << platform_sim::EndpointName(c.endpoint) << " "
                                        << (c.reply ? c.reply->body : "fault"));
        // Clears the previous case's reply or fault, which would otherwise still apply to its
        // endpoint.
        platform_.ClearReplies();
        if (c.reply) {
            platform_.SetReply(c.endpoint, *c.reply);
        } else {
            platform_.SetFault(c.endpoint, c.fault);
        }
        std::string text;
        std::wstring wide;
        std::wstring error;
        // Starts as true so that a case whose endpoint makes no call in the switch fails
        // EXPECT_FALSE instead of passing silently.
        bool ok = true;
        switch (c.endpoint) {
        case Endpoint::SignOn: {
            LoginUserDetail detail;
            ReplyStatus status;
            ok = Api().GetLoginUserInfoForEasemob2(detail, status, error);
            break;
        }
        case Endpoint::CloudToken:
            ok = Api().GetCloudToken(7, text, error);
            break;
        case Endpoint::CloudUpload:
            ok = Api().UploadFaceImageInfo(7, "t", image_.string(), text, error);
            break;
        case Endpoint::PageUpload:
            ok = Api().UploadFaceImage(7, platform_.Url(Endpoint::PageUpload), image_.string(),
                                       text, error);
            break;
        case Endpoint::LoginAddress:
            ok = Api().GetNewLoginUrl(L"1", wide, error);
            break;
        case Endpoint::LogUpload:
            ok = Api().UploadLogFile(7, zip.wstring(), error);
            break;
        case Endpoint::MirrorManager:
            ok = Api().GetPanMirrorUrl(L"1", text, error);
            break;
        // These endpoints are not called by these cases.
        case Endpoint::UpdateInfo:
        case Endpoint::CrashReport:
            break;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
        // Failed calls must leave their output arguments empty.
        EXPECT_TRUE(text.empty());
        EXPECT_TRUE(wide.empty());
    }
}

// Fixes the exact shape of the failure log lines (fun, then puid or uid when given, url, json,
// err, ending in \r\n) while tokens and passwords in them are replaced by ***.
TEST_F(ServicesApiTest, FailureLinesKeepTheirShapeAndHideSecrets) {
    platform_.SetReply(Endpoint::SignOn,
                       Reply(200, R"({"result":0,"errorMsg":"用户未登录","msg":{"accountInfo":)"
                                  R"({"imAccount":{"uid":"u","password":"pw-secret-9"}}}})"));
    LoginUserDetail detail;
    ReplyStatus status;
    std::wstring error;
    // The sign-on reply reports result 0, so the call fails and status carries the platform's
    // errorMsg as its message.
    EXPECT_FALSE(Api().GetLoginUserInfoForEasemob2(detail, status, error));
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.message, L"用户未登录");

    platform_.SetReply(Endpoint::CloudUpload, Reply(200, R"({"result":true,"objectId":""})"));
    std::string objectId;
    // The token passed in appears in the upload URL, which must reach the log only as _token=***.
    EXPECT_FALSE(Api().UploadFaceImageInfo(42, "secret-token-1", image_.string(), objectId, error));
    platform_.SetFault(Endpoint::CloudToken, Fault::Http500);
    EXPECT_FALSE(Api().GetCloudToken(42, objectId, error));
    std::wstring url;
    platform_.SetFault(Endpoint::LoginAddress, Fault::Http500);
    EXPECT_FALSE(Api().GetNewLoginUrl(L"9", url, error));

    std::string log = folders_.ReadLog("exam_services.txt");
    const std::string base = platform_.BaseUrl();
    EXPECT_THAT(log,
                HasSubstr("fun:[CServicesApi::GetLoginUserInfoForEasemob2],url:[" + base +
                          "/apis/login/userLogin4Uname.do],json:[{\"result\":0,"
                          "\"errorMsg\":\"用户未登录\",\"msg\":{\"accountInfo\":{\"imAccount\":"
                          "{\"uid\":\"u\",\"password\":\"***\"}}}}],err:[用户未登录]\r\n"));
    EXPECT_THAT(log, HasSubstr("fun:[CServicesApi::UploadFaceImageInfo],puid:[42],url:[" + base +
                               "/upload?uploadtype=examkeeper&_token=***],json:[{\"result\":true,"
                               "\"objectId\":\"\"}],err:[objectId is empty]\r\n"));
    EXPECT_THAT(log,
                HasSubstr("fun:[CServicesApi::GetCloudToken],puid:[42],url:[" + base +
                          "/api/token/uservalid],err:[curl_easy_getinfo status_code:500]\r\n"));
    EXPECT_THAT(log, HasSubstr("fun:[CServicesApi::GetNewLoginUrl],uid:[-1],url:[" + base +
                               "/cflogin/kskhdunit?fid=9],err:[curl_easy_getinfo "
                               "status_code:500]\r\n"));
    // Neither secret may appear anywhere in the services log, and the upload token must not appear
    // in the curl log either.
    EXPECT_THAT(log, Not(HasSubstr("pw-secret-9")));
    EXPECT_THAT(log, Not(HasSubstr("secret-token-1")));
    EXPECT_THAT(folders_.ReadLog("exam_curl.txt"), Not(HasSubstr("secret-token-1")));
}

// A platform (or something posing as it) that puts secrets into a failing reply: tokens,
// passwords, authorization and cookies as JSON members of any kind, inside escaped JSON, as
// header lines and in a query string. Every call logs its failure without any of them.
TEST_F(ServicesApiTest, SecretsInFailingRepliesNeverReachTheLogs) {
    // The name follows the shape the log-upload tests use for their archive.
    auto zip = folders_.Root() / "20240131093005_50001_12345_127.0.0.1_exam.zip";
    qs::test::NetTestFolders::WriteFile(zip, "PK\x03\x04");
    std::string text;
    std::wstring wide;
    const std::vector<std::pair<Endpoint, std::function<bool(std::wstring&)>>> calls = {
        {Endpoint::SignOn,
         [&](std::wstring& error) {
             LoginUserDetail detail;
             ReplyStatus status;
             // Sign-on counts as a success only if the reply's status says so too, so a call that
             // returns true with an unsuccessful status still counts as a failure here.
             return Api().GetLoginUserInfoForEasemob2(detail, status, error) && status.success;
         }},
        {Endpoint::CloudToken,
         [&](std::wstring& error) { return Api().GetCloudToken(5, text, error); }},
        {Endpoint::CloudUpload,
         [&](std::wstring& error) {
             return Api().UploadFaceImageInfo(5, "t", image_.string(), text, error);
         }},
        {Endpoint::PageUpload,
         [&](std::wstring& error) {
             return Api().UploadFaceImage(5, platform_.Url(Endpoint::PageUpload), image_.string(),
                                          text, error);
         }},
        {Endpoint::LoginAddress,
         [&](std::wstring& error) { return Api().GetNewLoginUrl(L"1", wide, error); }},
        {Endpoint::LogUpload,
         [&](std::wstring& error) { return Api().UploadLogFile(5, zip.wstring(), error); }},
        {Endpoint::MirrorManager,
         [&](std::wstring& error) { return Api().GetPanMirrorUrl(L"1", text, error); }},
    };
    for (const auto& [endpoint, call] : calls) {
        SCOPED_TRACE(platform_sim::EndpointName(endpoint));
        // The Leaky fault makes the endpoint fail with a reply full of secrets in the forms
        // described above the test.
        platform_.SetFault(endpoint, Fault::Leaky);
        std::wstring error;
        EXPECT_FALSE(call(error));
    }
    const std::string log =
        folders_.ReadLog("exam_services.txt") + folders_.ReadLog("exam_curl.txt");
    // Both the simulator's leak mark and the second marker are searched for in both logs together.
    // On a hit, up to 400 characters around it are printed, and the window start is clipped to 0
    // when the hit lies within the first 200 characters.
    for (const char* secret : {platform_sim::kLeakedSecretMark, "920011"}) {
        size_t at = log.find(secret);
        EXPECT_EQ(at, std::string::npos)
            << log.substr(at == std::string::npos ? 0 : (at < 200 ? 0 : at - 200), 400);
    }
    // What is no secret stays readable: the service, the message and the reply's status.
    EXPECT_THAT(log, HasSubstr("fun:[CServicesApi::GetLoginUserInfoForEasemob2]"));
    // Redaction must remove only values. The service name, the message, the result flag, a uid and
    // an ordinary query parameter stay readable.
    EXPECT_THAT(log, HasSubstr("登录失败"));
    EXPECT_THAT(log, HasSubstr(R"("result":0)"));
    EXPECT_THAT(log, HasSubstr(R"("uid":"u1")"));
    EXPECT_THAT(log, HasSubstr("lang=zh"));
}

// With mirror mode on, every call except the log upload goes to the mirror host under the /mirror
// or /pan prefix from config.ini. With it off, every call goes to the platform with its plain
// path.
TEST_F(ServicesApiTest, MirrorModeRoutesEachCallToItsHost) {
    struct Case {
        const char* call;
        std::string mirrorOnHost, mirrorOnPath, platformPath;
    };
    const Case cases[] = {
        {"sign-on", "mirror", "/mirror/apis/login/userLogin4Uname.do",
         "/apis/login/userLogin4Uname.do"},
        {"cloud token", "mirror", "/pan/api/token/uservalid", "/api/token/uservalid"},
        {"cloud upload", "mirror", "/pan/upload", "/upload"},
        {"login address", "mirror", "/mirror/cflogin/kskhdunit", "/cflogin/kskhdunit"},
        {"mirror manager", "mirror", "/mirror/api/unitInfo", "/api/unitInfo"},
        {"log upload", "platform", "/qsdatas/api/examlog/upload", "/qsdatas/api/examlog/upload"},
    };
    auto zip = folders_.Root() / "p.zip";
    qs::test::NetTestFolders::WriteFile(zip, "PK");
    // config.ini is rewritten before each pass, so the expectations hold only if the API picks up
    // the new mode without a restart.
    for (bool mirror : {true, false}) {
        SetMirrorMode(mirror);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.call << (mirror ? " mirror" : " platform"));
            // Cleared per case so OnlyRequest sees exactly this call's request.
            ClearRequests();
            std::string text;
            std::wstring wide, error;
            bool ok = false;
            std::string call = c.call;
            if (call == "sign-on") {
                LoginUserDetail detail;
                ReplyStatus status;
                ok = Api().GetLoginUserInfoForEasemob2(detail, status, error);
            } else if (call == "cloud token") {
                ok = Api().GetCloudToken(3, text, error);
            } else if (call == "cloud upload") {
                ok = Api().UploadFaceImageInfo(3, "t", image_.string(), text, error);
            } else if (call == "login address") {
                ok = Api().GetNewLoginUrl(L"5", wide, error);
            } else if (call == "mirror manager") {
                ok = Api().GetPanMirrorUrl(L"5", text, error);
            } else {
                ok = Api().UploadLogFile(3, zip.wstring(), error);
            }
            // Each call must succeed against whichever simulator mirror mode picks, with the
            // simulators' default replies.
            EXPECT_TRUE(ok) << Narrow(error);
            auto [host, sent] = OnlyRequest();
            if (mirror) {
                EXPECT_EQ(host, c.mirrorOnHost);
                EXPECT_EQ(sent.path, c.mirrorOnPath);
            } else {
                EXPECT_EQ(host, "platform");
                EXPECT_EQ(sent.path, c.platformPath);
            }
        }
    }
}

// The two instants are one second apart and fall on either side of the daily rollover named in the
// test, so both signatures change. The request sent by GetPanMirrorUrl must carry the same enc the
// builder returns at that instant.
TEST_F(ServicesApiTest, SignatureDateRollsOverAt16Utc) {
    struct Case {
        int64_t ms;
        const char* logUpload;
        const char* mirrorManager;
    };
    // MD5 of "2024-01-31Lq7T..." and "500012024-01-31Hs5J..." (shipped constants).
    const Case cases[] = {
        {1706716799000, "0223a95183191246e826ce04f01c1dee", "1f45859dfdf91e0ca7bc01b73ada2d8f"},
        {1706716800000, "866e04a02b2771e4854acb3d12f8f16c", "da8731fa00af4bb21430a4280f63e198"},
    };
    for (const auto& c : cases) {
        FixedClock clock(c.ms);
        SetFoundationClock(&clock);
        EXPECT_EQ(Api().BuildLogUploadSignature(), c.logUpload);
        EXPECT_EQ(Api().BuildMirrorManagerSignature("50001"), c.mirrorManager);
        std::string domain;
        std::wstring error;
        ClearRequests();
        EXPECT_TRUE(Api().GetPanMirrorUrl(L"50001", domain, error));
        EXPECT_EQ(platform_.Requests(Endpoint::MirrorManager).at(0).Param("enc"), c.mirrorManager);
        SetFoundationClock(nullptr);
    }
}

// Page cookies go only to configured platform origins, and a mirror-manager reply can add no new
// origin.
TEST_F(ServicesApiTest, PageCookiesGoOnlyToPlatformHosts) {
    // "localhost" reaches the same loopback simulator but is no configured host.
    const std::string foreign =
        "http://localhost:" + std::to_string(platform_.Port()) + "/exam/uploadImage";
    struct Case {
        std::string url;
        bool cookies;
    };
    // The second case reaches the same simulator, so the request arrives and can be inspected, but
    // it must carry no Cookie header.
    const Case cases[] = {{platform_.Url(Endpoint::PageUpload), true}, {foreign, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ClearRequests();
        std::string objectId;
        std::wstring error;
        ASSERT_TRUE(Api().UploadFaceImage(5, c.url, image_.string(), objectId, error))
            << Narrow(error);
        auto sent = platform_.Requests(Endpoint::PageUpload).at(0);
        EXPECT_EQ(sent.HasHeader("Cookie"), c.cookies);
    }

    // The cloud domain the mirror manager names receives them only when it is
    // one of the platform's own origins; any other is refused outright.
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(mirror_.Port());
    const std::string otherHost = "http://localhost:" + std::to_string(platform_.Port());
    struct DomainCase {
        std::string domain;
        bool accepted;
    };
    // Only the exact platform base is accepted. A different port, a different host name for the
    // same address, another site and text that is not a URL are all refused.
    const DomainCase domains[] = {{platform_.BaseUrl(), true},
                                  {otherPort, false},
                                  {otherHost, false},
                                  {"https://evil.example", false},
                                  {"not a url", false}};
    for (const auto& c : domains) {
        SCOPED_TRACE(c.domain);
        platform_.SetCloudDomain(c.domain);
        std::string domain;
        std::wstring error;
        EXPECT_EQ(Api().GetPanMirrorUrl(L"1", domain, error), c.accepted) << Narrow(error);
        // An accepted domain is returned as given, and a token request to it carries the page
        // cookies.
        if (c.accepted) {
            EXPECT_EQ(domain, c.domain);
            ClearRequests();
            std::string token;
            ASSERT_TRUE(Api().GetMirrorCloudToken(5, domain, token, error));
            EXPECT_EQ(platform_.Requests(Endpoint::CloudToken).at(0).Header("Cookie"), "a=1;b=2;");
        } else {
            // On refusal the output domain is left empty and the error names the reason.
            EXPECT_EQ(domain, "");
            EXPECT_THAT(Narrow(error), HasSubstr("cloud domain is not a platform host"));
        }
    }
    // A token request to a foreign cloud domain goes without the cookies.
    std::string token;
    std::wstring error;
    ClearRequests();
    // Calling the token request directly with a foreign origin still succeeds but sends no
    // cookies.
    ASSERT_TRUE(Api().GetMirrorCloudToken(5, otherPort, token, error));
    EXPECT_FALSE(mirror_.Requests(Endpoint::CloudToken).at(0).HasHeader("Cookie"));
    // A later lookup naming another cloud domain is refused and earns it no cookies.
    const std::string other = "http://127.0.0.2:" + std::to_string(mirror_.Port());
    // The refused lookup must not make any new origin eligible for cookies; the token request
    // afterwards uses a localhost origin on the mirror's port and must also go without them.
    platform_.SetCloudDomain(other);
    std::string domain;
    EXPECT_FALSE(Api().GetPanMirrorUrl(L"1", domain, error));
    EXPECT_EQ(domain, "");
    ClearRequests();
    ASSERT_TRUE(Api().GetMirrorCloudToken(5, "http://localhost:" + std::to_string(mirror_.Port()),
                                          token, error));
    EXPECT_FALSE(mirror_.Requests(Endpoint::CloudToken).at(0).HasHeader("Cookie"));
}

// Every endpoint's WrongShape reply fails with a text that says what was wrong. A name in
// parentheses is the flag member that endpoint reads.
TEST_F(ServicesApiTest, WrongShapedRepliesFailWithATextThatSaysWhy) {
    std::string text;
    std::wstring wide;
    auto zip = folders_.Root() / "20240131093005_50001_12345_127.0.0.1_exam.zip";
    qs::test::NetTestFolders::WriteFile(zip, "PK\x03\x04");
    struct Case {
        const char* name;
        Endpoint endpoint;
        std::function<bool(std::wstring&)> call;
        std::string error;
    };
    const Case cases[] = {
        {"sign-on", Endpoint::SignOn,
         [&](std::wstring& error) {
             LoginUserDetail detail;
             ReplyStatus status;
             return Api().GetLoginUserInfoForEasemob2(detail, status, error);
         },
         "sign-on reply has no puid"},
        {"token", Endpoint::CloudToken,
         [&](std::wstring& error) { return Api().GetCloudToken(5, text, error); },
         "reply is not a JSON object"},
        {"upload", Endpoint::CloudUpload,
         [&](std::wstring& error) {
             return Api().UploadFaceImageInfo(5, "t", image_.string(), text, error);
         },
         "reply is not a JSON object"},
        {"page upload", Endpoint::PageUpload,
         [&](std::wstring& error) {
             return Api().UploadFaceImage(5, platform_.Url(Endpoint::PageUpload), image_.string(),
                                          text, error);
         },
         "reply is not a JSON object"},
        {"login address", Endpoint::LoginAddress,
         [&](std::wstring& error) { return Api().GetNewLoginUrl(L"1", wide, error); },
         "reply reports failure (\"status\") without a message"},
        {"log upload", Endpoint::LogUpload,
         [&](std::wstring& error) { return Api().UploadLogFile(5, zip.wstring(), error); },
         "reply reports failure (\"re\") without a message"},
        {"mirror manager", Endpoint::MirrorManager,
         [&](std::wstring& error) { return Api().GetPanMirrorUrl(L"1", text, error); },
         "reply is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform_.SetFault(c.endpoint, Fault::WrongShape);
        std::wstring error;
        EXPECT_FALSE(c.call(error));
        EXPECT_EQ(Narrow(error), c.error);
    }

    // Signed on, with a user number but an empty IM account.
    platform_.ClearReplies();
    // puid and an IM uid are present but the IM password is missing, so sign-on still fails and
    // status stays unsuccessful.
    platform_.SetReply(
        Endpoint::SignOn,
        Reply(200, R"({"result":1,"msg":{"puid":7,"accountInfo":{"imAccount":{"uid":"u7"}}}})"));
    LoginUserDetail detail;
    ReplyStatus status;
    std::wstring error;
    EXPECT_FALSE(Api().GetLoginUserInfoForEasemob2(detail, status, error));
    EXPECT_EQ(Narrow(error), "sign-on reply has no IM account");
    EXPECT_FALSE(status.success);
    // A reply without "result" at all.
    platform_.SetReply(Endpoint::SignOn, Reply(200, R"({"msg":{}})"));
    EXPECT_FALSE(Api().GetLoginUserInfoForEasemob2(detail, status, error));
    EXPECT_EQ(Narrow(error), "reply has no \"result\"");
}

// The reader stops at 4194304 bytes, so a 64 MiB reply fails with that limit in the text, and a
// large refused reply is logged only by its start and its full size.
TEST_F(ServicesApiTest, RepliesAreBoundedInMemoryAndInTheLog) {
    std::string token;
    std::wstring error;
    platform_.SetFault(Endpoint::CloudToken, Fault::Huge);
    platform_.SetHugeReplyBytes(64u << 20);
    EXPECT_FALSE(Api().GetCloudToken(5, token, error));
    EXPECT_EQ(Narrow(error), "curl_easy_perform failure! reply larger than 4194304 bytes");

    // A refused reply under the limit is logged by its first bytes only.
    platform_.ClearReplies();
    // The body is just over 1 MiB, under the limit, with result false and no message.
    const std::string body = R"({"result":false,"pad":")" + std::string(1 << 20, 'x') + "\"}";
    platform_.SetReply(Endpoint::CloudToken, Reply(200, body));
    // Removing the log folder leaves only this call's entry, so the size check measures that entry
    // alone.
    std::filesystem::remove_all(folders_.Data() / "log");
    EXPECT_FALSE(Api().GetCloudToken(5, token, error));
    EXPECT_EQ(Narrow(error), "reply reports failure (\"result\") without a message");
    const std::string log = folders_.ReadLog("exam_services.txt");
    EXPECT_LT(log.size(), 4096u);
    // The log entry ends with the full byte count of the body in the form "...(N bytes)".
    EXPECT_THAT(log, HasSubstr("...(" + std::to_string(body.size()) + " bytes)"));
}

// Redirects to the mirror origin are refused for both 302 and 307, before anything is sent to it,
// with a text that names the refused origin.
TEST_F(ServicesApiTest, RepliesFromAnotherOriginNeverCount) {
    auto zip = folders_.Root() / "20240131093005_50001_12345_127.0.0.1_exam.zip";
    qs::test::NetTestFolders::WriteFile(zip, "PK\x03\x04");
    struct Case {
        const char* name;
        Endpoint endpoint;
        int status;
        std::function<bool(std::wstring&)> call;
    };
    std::wstring loginUrl;
    std::string text;
    const Case cases[] = {
        {"login address", Endpoint::LoginAddress, 302,
         [&](std::wstring& error) { return Api().GetNewLoginUrl(L"1", loginUrl, error); }},
        {"mirror manager", Endpoint::MirrorManager, 302,
         [&](std::wstring& error) { return Api().GetPanMirrorUrl(L"1", text, error); }},
        {"sign-on", Endpoint::SignOn, 302,
         [&](std::wstring& error) {
             LoginUserDetail detail;
             ReplyStatus status;
             return Api().GetLoginUserInfoForEasemob2(detail, status, error);
         }},
        {"log upload, 302", Endpoint::LogUpload, 302,
         [&](std::wstring& error) { return Api().UploadLogFile(5, zip.wstring(), error); }},
        {"log upload, 307", Endpoint::LogUpload, 307,
         [&](std::wstring& error) { return Api().UploadLogFile(5, zip.wstring(), error); }},
        {"image upload, 307", Endpoint::CloudUpload, 307,
         [&](std::wstring& error) {
             return Api().UploadFaceImageInfo(5, "t", image_.string(), text, error);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRequests();
        platform_.ClearReplies();
        platform_.SetFault(c.endpoint, Fault::Redirect);
        // Every redirect points at the mirror simulator's base URL, which is a different origin
        // from the platform.
        platform_.SetRedirect(c.status, mirror_.BaseUrl());
        std::wstring error;
        EXPECT_FALSE(c.call(error));
        EXPECT_EQ(Narrow(error), "curl_easy_perform failure! redirect to another origin refused: " +
                                     mirror_.BaseUrl());
        // The mirror must have received nothing, so the redirect was never followed.
        EXPECT_TRUE(mirror_.Requests().empty());
    }
}

} // namespace

namespace {

// Both signed requests fail with HTTP 500. Their enc parameters must appear in the logs only as
// ***, and neither day's signature may appear anywhere in the two logs.
TEST_F(ServicesApiTest, DailySignaturesStayOutOfTheLogs) {
    platform_.SetFault(Endpoint::MirrorManager, Fault::Http500);
    platform_.SetFault(Endpoint::LogUpload, Fault::Http500);
    std::string domain;
    std::wstring error;
    EXPECT_FALSE(Api().GetPanMirrorUrl(L"50001", domain, error));
    auto zip = folders_.Root() / "20240131093005_50001_12345_127.0.0.1_exam.zip";
    qs::test::NetTestFolders::WriteFile(zip, "PK\x03\x04");
    EXPECT_FALSE(Api().UploadLogFile(12345, zip.wstring(), error));
    const std::string logs =
        folders_.ReadLog("exam_services.txt") + folders_.ReadLog("exam_curl.txt");
    // Shows that a logged line still names the parameter while its value is hidden.
    EXPECT_THAT(logs, HasSubstr("enc=***"));
    EXPECT_THAT(logs, Not(HasSubstr(Api().BuildMirrorManagerSignature("50001"))));
    EXPECT_THAT(logs, Not(HasSubstr(Api().BuildLogUploadSignature())));
}

} // namespace
