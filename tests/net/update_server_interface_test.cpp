/*
 * Tests CUpdateServerInterface from its pure helpers up to a full update check. CompareVersion and
 * ReadApkInfoReply are driven by case tables, and the version test swaps the program's version
 * resource in and out. The UpdateCheckTest fixture starts a PlatformSim over TLS with throw-away
 * certificates and points the services file at it, so each CheckUpdate makes a real HTTPS request
 * whose reply, redirect, stall or certificate the test controls. Results are read back through the
 * check's getters, the simulator's request list and the updateInfo.txt log.
 */
#include "net/update_server_interface.h"

#include "foundation/text_helpers.h"
#include "foundation/transfer_stop.h"
#include "net/version_resource.h"
#include "qs_version.h"
#include "tests/net/net_test_env.h"
#include "tests/net/test_certificates.h"
#include "tools/platform_sim/platform_sim.h"
#include "tools/platform_sim/update_info_replies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using platform_sim::Endpoint;
using platform_sim::PlatformSim;
using platform_sim::UpdateInfoVariant;
using testing::HasSubstr;

TEST(UpdateVersionTest, ComparesVersionsPartByPart) {
    struct Case {
        const wchar_t* candidate;
        const wchar_t* current;
        int expected;
    };
    const Case cases[] = {
        {L"4.10.0.0", L"4.9.0.0", 1}, // numbers, not texts
        {L"4.9.0.0", L"4.10.0.0", -1},
        {L"4.2.0.25660", L"4.2.0.25660", 0},
        {L"4.2.1.0", L"4.2.0.25660", 1},
        {L"4.2.0.25661x", L"4.2.0.25661", 0}, // only leading digits count
        {L"4.2", L"4.2.0.1", -1},             // a missing part counts as 0
        {L"4.2", L"4.2.0.0", 0},
        {L"4.2.0.1", L"4.2", 1},
        {L"4.2.0.0.9", L"4.2.0.0", 0}, // four parts at most
        {L"", L"4.2.0.25660", -1},
        {L"4.2.0.1", L"", 1},
        {L"", L"", 1},
        {L"v5.0", L"4.2.0.25660", -1}, // no digits: 0
        {L"04.002.0.1", L"4.2.0.1", 0},
        // Long digit runs compare exactly instead of overflowing.
        {L"4.2.0.99999999999999999999999", L"4.2.0.99999999999999999999998", 1},
        {L"4.2.0.99999999999999999999998", L"4.2.0.99999999999999999999999", -1},
        {L"4.2.0.18446744073709551616", L"4.2.0.0", 1},
    };
    // On a mismatch both strings are printed, since the case table carries no names.
    for (const auto& c : cases) {
        EXPECT_EQ(CUpdateServerInterface::CompareVersion(c.candidate, c.current), c.expected)
            << testing::PrintToString(std::wstring(c.candidate)) << " vs "
            << testing::PrintToString(std::wstring(c.current));
    }
}

// A reply is accepted only when result is the number 1 and msg.apkInfo is an object. The cases
// also refuse values that could be read as shell or command-line syntax, download addresses other
// than https, and addresses carrying user information.
TEST(UpdateReplyTest, ReadsTheRecordAndRefusesWhatItMust) {
    ApkInfo full;
    full.isForcedTooltip = 0;
    full.showedversion = L"4.2.1";
    full.needTooltip = 1;
    full.downloadurl = L"https://dl.example/QSExam-4.2.1.0.tar.gz";
    full.name = L"QSExam";
    full.isForcedUpdate = 0;
    full.apkId = L"QuillSenExamClientPc";
    full.message = L"修复了若干问题";
    full.type = L"pc";
    full.downNum = 3;
    full.version = L"4.2.1.0";
    const std::string fullInfo =
        R"({"isForcedTooltip":0,"showedversion":"4.2.1","needTooltip":1,)"
        R"("downloadurl":"https://dl.example/QSExam-4.2.1.0.tar.gz","name":"QSExam",)"
        R"("tooltipUrl":"","isForcedUpdate":0,"apkId":"QuillSenExamClientPc",)"
        R"("message":"修复了若干问题","type":"pc","downNum":3,"version":"4.2.1.0"})";
    ApkInfo minimal;
    minimal.version = L"4.2.1.0";
    minimal.message = L"更新说明";
    // Only name has the expected kind in its case; the text downNum, the fractional needTooltip,
    // the too-large isForcedUpdate, the numeric version and the null message all leave their
    // members at the reset values.
    ApkInfo wrongKinds;
    wrongKinds.name = L"QSExam";

    struct Case {
        const char* what;
        std::string body;
        bool ok;
        ApkInfo expected;
    };
    const Case cases[] = {
        {"full record", R"({"result":1,"mes":"ok","msg":{"apkInfo":)" + fullInfo + "}}", true,
         full},
        {"only version and message",
         R"({"result":1,"msg":{"apkInfo":{"version":"4.2.1.0","message":"更新说明"}}})", true,
         minimal},
        {"members of other kinds keep their reset values",
         R"({"result":1,"msg":{"apkInfo":{"downNum":"3","needTooltip":1.5,)"
         R"("isForcedUpdate":9999999999,"version":4,"message":null,"name":"QSExam"}}})",
         true, wrongKinds},
        {"result 0",
         R"({"result":0,"mes":"no record","msg":{"apkInfo":)" + fullInfo + "}}",
         false,
         {}},
        {"result missing", R"({"msg":{"apkInfo":)" + fullInfo + "}}", false, {}},
        {"result as text", R"({"result":"1","msg":{"apkInfo":)" + fullInfo + "}}", false, {}},
        {"no msg", R"({"result":1})", false, {}},
        {"msg not an object", R"({"result":1,"msg":"apkInfo"})", false, {}},
        {"apkInfo not an object", R"({"result":1,"msg":{"apkInfo":[1]}})", false, {}},
        {"not JSON", "<html>502</html>", false, {}},
        {"empty", "", false, {}},
        {"null", "null", false, {}},
        {"array root", "[1,2]", false, {}},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false, {}},
        {"bar in name",
         R"({"result":1,"msg":{"apkInfo":{"name":"QS|x","version":"4.3"}}})",
         false,
         {}},
        {"quote in version",
         R"({"result":1,"msg":{"apkInfo":{"name":"QS","version":"4.3\" --x"}}})",
         false,
         {}},
        {"apostrophe in download address",
         R"({"result":1,"msg":{"apkInfo":{"downloadurl":"https://a/'b","version":"4.3"}}})",
         false,
         {}},
        {"version with a second line",
         R"({"result":1,"msg":{"apkInfo":{"name":"QS","version":"4.3\n--x"}}})",
         false,
         {}},
        {"version that is not dotted numbers",
         R"({"result":1,"msg":{"apkInfo":{"name":"QS","version":"-4.3"}}})",
         false,
         {}},
        {"name that reads as an option",
         R"({"result":1,"msg":{"apkInfo":{"name":"--config=/tmp/x","version":"4.3"}}})",
         false,
         {}},
        {"backtick in download address",
         R"({"result":1,"msg":{"apkInfo":{"downloadurl":"https://a/`id`","version":"4.3"}}})",
         false,
         {}},
        {"plain http download address",
         R"({"result":1,"msg":{"apkInfo":{"downloadurl":"http://a/q.zip","version":"4.3"}}})",
         false,
         {}},
        {"download address with user information",
         R"({"result":1,"msg":{"apkInfo":{"downloadurl":"https://a@b/q.zip","version":"4.3"}}})",
         false,
         {}},
        {"bar in the message is harmless",
         R"({"result":1,"msg":{"apkInfo":{"version":"4.2.1.0","message":"更新说明"}},"x":"|"})",
         true, minimal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so no earlier case's fields can leak into the comparison.
        ApkInfo record; // stays reset when the reply is refused
        std::wstring error = L"stale";
        EXPECT_EQ(CUpdateServerInterface::ReadApkInfoReply(c.body, record, error), c.ok);
        EXPECT_EQ(record, c.expected);
    }

    // ReadReplyStatus returns true when it could read the status itself; a result of 0 comes back
    // as accepted false, with the mes text as the error.
    rapidjson::Document document;
    bool accepted = true;
    std::wstring error;
    EXPECT_TRUE(CUpdateServerInterface::ReadReplyStatus(R"({"result":0,"mes":"没有记录"})",
                                                        document, accepted, error));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(error, L"没有记录");
}

// The check reads its version and product name from the program's version table: the built-in one
// first, then none, where the version falls back to 4.2.0.25660 with no product name, then a
// replaced table.
TEST(UpdateVersionTest, FileVersionComesFromTheProgramsVersionTable) {
    qs::test::NetTestFolders folders;
    {
        CUpdateServerInterface check;
        EXPECT_EQ(check.GetFileVersion(), QS_VERSION_WTEXT);
        EXPECT_EQ(check.GetProductName(), L"QSExam");
        EXPECT_EQ(check.GetSettingsPath(),
                  AnsiToWide(folders.Data().string()) + L"/UpdateSetting.ini");
        EXPECT_EQ(check.GetUpdateFolder(), AnsiToWide(folders.Data().string()) + L"/Update/");
        EXPECT_FALSE(check.IsUpdateAvailable());
        EXPECT_EQ(check.GetApkInfo(), ApkInfo());
    }

    qs::net::ReplaceProgramVersionResource(nullptr);
    {
        CUpdateServerInterface check;
        EXPECT_EQ(check.GetFileVersion(), L"4.2.0.25660");
        EXPECT_EQ(check.GetProductName(), L"");
    }

    // Every translation adds its text, in the order of the list.
    qs::net::VersionResource two{
        {{0x0409, 0x04b0}, {0x0804, 0x04b0}, {0x0411, 0x03a4}},
        {{L"\\StringFileInfo\\040904b0\\FileVersion", L"4.3"},
         {L"\\StringFileInfo\\080404b0\\FileVersion", L".0.1"},
         {L"\\StringFileInfo\\080404b0\\ProductName", L"考试客户端"}},
    };
    qs::net::ReplaceProgramVersionResource(&two);
    {
        CUpdateServerInterface check;
        EXPECT_EQ(check.GetFileVersion(), L"4.3.0.1");
        EXPECT_EQ(check.GetProductName(), L"考试客户端");
    }
    // Restoring puts the built-in table back for the tests that follow, checked here through the
    // plain reader.
    qs::net::RestoreProgramVersionResource();
    EXPECT_EQ(qs::net::ReadProgramVersionText(L"FileVersion"), QS_VERSION_WTEXT);
}

// Each test gets its own folders, certificates and TLS simulator; the certificates are made before
// the simulator starts because it is given their files.
class UpdateCheckTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certs_.Make(folders_.Root()));
        platform_sim::Options options;
        options.tls_cert_file = certs_.serverCert.string();
        options.tls_key_file = certs_.serverKey.string();
        sim_ = std::make_unique<PlatformSim>(options);
        ASSERT_TRUE(sim_->Start());
        Configure(sim_->BaseUrl(), certs_.caCert.string());
    }

    // Rewrites the services file: app_info is the update service's origin and extra_ca_file the CA
    // the check trusts, so tests can swap either between checks.
    void Configure(const std::string& origin, const std::string& caFile) {
        folders_.WriteServices("[services]\napp_info=" + origin +
                               "\n[http]\nextra_ca_file=" + caFile + "\n");
    }

    // Builds the reply on the simulator's own base address, which keeps the record's download
    // address on the update service's origin.
    void Serve(UpdateInfoVariant variant) {
        sim_->SetReply(Endpoint::UpdateInfo,
                       platform_sim::UpdateInfoReply(variant, sim_->BaseUrl()));
    }

    qs::test::NetTestFolders folders_;
    qs::test::TestCertificates certs_;
    std::unique_ptr<PlatformSim> sim_;
};

TEST_F(UpdateCheckTest, AnswersEachReplyOfTheService) {
    ApkInfo minimal;
    minimal.version = L"4.2.1.0";
    minimal.message = L"1.修复了若干问题\n2.提升了稳定性";
    struct Case {
        UpdateInfoVariant variant;
        bool newer;
        std::wstring version;
    };
    const Case cases[] = {
        {UpdateInfoVariant::Full, true, L"4.2.1.0"}, {UpdateInfoVariant::ResultZero, false, L""},
        {UpdateInfoVariant::NoApkInfo, false, L""},  {UpdateInfoVariant::NotJson, false, L""},
        {UpdateInfoVariant::NotFound, false, L""},   {UpdateInfoVariant::Minimal, true, L"4.2.1.0"},
    };
    // One check object serves all six replies, so each CheckUpdate must replace the record left by
    // the previous one; a failed check clears it, hence the empty version.
    CUpdateServerInterface check;
    for (const auto& c : cases) {
        SCOPED_TRACE(platform_sim::UpdateInfoVariantName(c.variant));
        Serve(c.variant);
        EXPECT_EQ(check.CheckUpdate(), c.newer);
        EXPECT_EQ(check.IsUpdateAvailable(), c.newer);
        EXPECT_EQ(check.GetApkInfo().version, c.version);
    }
    // The last check (the minimal record) leaves the other fields reset.
    EXPECT_EQ(check.GetApkInfo(), minimal);

    // One request per case, so no reply was retried.
    auto requests = sim_->Requests(Endpoint::UpdateInfo);
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "apkid=QuillSenExamClientPc");
    EXPECT_EQ(requests[0].Header("User-Agent"), "quillsen_exam");

    // Only the failed request itself leaves a line.
    const std::string log = folders_.ReadLog("updateInfo.txt");
    // The logged address is the full request URL with its apkid query, and the error names the
    // HTTP status.
    EXPECT_THAT(log,
                HasSubstr("func:[CUpdateServerInterface::CurlGetRequest],url:[" + sim_->BaseUrl() +
                          "/apis/apk/apkInfos.jspx?apkid=QuillSenExamClientPc],"
                          "err:[curl_easy_getinfo status_code:404]"));
    // find and rfind meet only when func: occurs once, so the refused JSON replies wrote nothing.
    EXPECT_EQ(log.find("func:"), log.rfind("func:"));
}

// A record whose version equals the program's own is still stored, with its message and downNum,
// but CheckUpdate and IsUpdateAvailable answer false.
TEST_F(UpdateCheckTest, AVersionThatIsNotNewerKeepsTheRecordButAnswersFalse) {
    sim_->SetReply(Endpoint::UpdateInfo,
                   {200, R"({"result":1,"msg":{"apkInfo":{"version":")" QS_VERSION_TEXT
                         R"(","message":"同版本","downNum":5}}})"});
    CUpdateServerInterface check;
    EXPECT_FALSE(check.CheckUpdate());
    EXPECT_FALSE(check.IsUpdateAvailable());
    EXPECT_EQ(check.GetApkInfo().message, L"同版本");
    EXPECT_EQ(check.GetApkInfo().downNum, 5);
}

// One check object is reconfigured per case: plain HTTP and an empty origin are refused before any
// request, and a CA that did not sign the server's certificate fails the handshake with curl code
// 60.
TEST_F(UpdateCheckTest, TakesTheRecordOnlyFromAVerifiedHttpsService) {
    CUpdateServerInterface check;
    PlatformSim plain;
    ASSERT_TRUE(plain.Start());
    struct Case {
        const char* what;
        std::string origin;
        std::string caFile;
        const char* logged;
    };
    const Case cases[] = {
        {"plain HTTP", plain.BaseUrl(), certs_.caCert.string(),
         "err:[the update service is not an https address]"},
        {"no address", "", certs_.caCert.string(),
         "err:[the update service is not an https address]"},
        {"untrusted certificate", sim_->BaseUrl(), certs_.strangerCaCert.string(),
         "err:[curl_easy_perform failure,code:60,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(c.origin, c.caFile);
        EXPECT_FALSE(check.CheckUpdate());
        EXPECT_EQ(check.GetApkInfo(), ApkInfo());
        EXPECT_THAT(folders_.ReadLog("updateInfo.txt"), HasSubstr(c.logged));
    }
    // The plain simulator saw no request, showing the refusal happens before HTTP is spoken.
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_TRUE(sim_->Requests().empty()); // the refused handshake never reached it

    // A redirect may not lead the check away to plain HTTP either.
    Configure(sim_->BaseUrl(), certs_.caCert.string());
    // A 302 from the trusted service with a Location on the plain simulator; its empty request
    // list shows the redirect was not followed.
    sim_->SetReply(Endpoint::UpdateInfo,
                   {302, "", "text/plain", {{"Location", plain.Url(Endpoint::UpdateInfo)}}});
    EXPECT_FALSE(check.CheckUpdate());
    EXPECT_TRUE(plain.Requests().empty());
}

// Another HTTPS service with a certificate as good as the update service's: a redirect there is
// refused before it is asked, and its record is never offered.
TEST_F(UpdateCheckTest, ARedirectToAnotherHttpsOriginIsRefused) {
    platform_sim::Options options;
    options.tls_cert_file = certs_.serverCert.string();
    options.tls_key_file = certs_.serverKey.string();
    // Same certificate and CA as the update service, so only the port makes this a different
    // origin.
    PlatformSim other(options);
    ASSERT_TRUE(other.Start());
    other.SetReply(Endpoint::UpdateInfo,
                   platform_sim::UpdateInfoReply(UpdateInfoVariant::Full, other.BaseUrl()));
    sim_->SetReply(Endpoint::UpdateInfo,
                   {302, "", "text/plain", {{"Location", other.Url(Endpoint::UpdateInfo)}}});
    CUpdateServerInterface check;
    EXPECT_FALSE(check.CheckUpdate());
    EXPECT_FALSE(check.IsUpdateAvailable());
    EXPECT_EQ(check.GetApkInfo(), ApkInfo());
    // It got no request and the record stays empty, so the origin is compared before the redirect
    // is taken.
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_THAT(folders_.ReadLog("updateInfo.txt"),
                HasSubstr("redirect to another origin refused: " + other.BaseUrl()));
}

// The record names the package the updater fetches: its address must be on the update
// service's own origin.
TEST_F(UpdateCheckTest, ARecordWhosePackageLiesElsewhereIsNotOffered) {
    PlatformSim other;
    ASSERT_TRUE(other.Start());
    // Records pointing at a plain HTTP simulator and at a foreign https host are both refused; a
    // new check per base starts from an empty record.
    for (const std::string& base : {other.BaseUrl(), std::string("https://elsewhere.example")}) {
        SCOPED_TRACE(base);
        Serve(UpdateInfoVariant::Full);
        sim_->SetReply(Endpoint::UpdateInfo,
                       platform_sim::UpdateInfoReply(UpdateInfoVariant::Full, base));
        CUpdateServerInterface check;
        EXPECT_FALSE(check.CheckUpdate());
        EXPECT_EQ(check.GetApkInfo(), ApkInfo());
    }
    EXPECT_THAT(folders_.ReadLog("updateInfo.txt"),
                HasSubstr("err:[the download address is not on the update service]"));
    // The service's own package is offered.
    Serve(UpdateInfoVariant::Full);
    CUpdateServerInterface check;
    EXPECT_TRUE(check.CheckUpdate());
    // UpdateInfoReply puts the package under /pages/ on the base it is given, here the service's
    // own.
    EXPECT_EQ(check.GetApkInfo().downloadurl,
              Utf8ToWide(sim_->BaseUrl() + "/pages/QSExam-4.2.1.0.tar.gz"));
}

// CheckUpdate runs on a worker whose transfers listen to a stop token while the service stalls;
// stopping must end the request quickly.
TEST_F(UpdateCheckTest, AStoppedWorkerDoesNotWaitForAStalledService) {
    sim_->SetFault(Endpoint::UpdateInfo, platform_sim::Fault::Stall);
    CUpdateServerInterface check;
    std::stop_source stop;
    std::jthread worker([&] {
        qs::net::ScopedTransferStop transferStop(stop.get_token());
        EXPECT_FALSE(check.CheckUpdate());
    });
    // Waiting until the request has arrived makes the stop land in the middle of a transfer rather
    // than before it starts.
    ASSERT_TRUE(sim_->WaitForRequests(Endpoint::UpdateInfo, 1, std::chrono::seconds(10)));
    const auto start = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // 42 is curl's code for a transfer aborted by a callback, which is how the stop shows up in
    // the log.
    EXPECT_THAT(folders_.ReadLog("updateInfo.txt"), HasSubstr(",code:[42]"));
}

} // namespace
