#include "tools/platform_sim/platform_sim.h"

#include "foundation/rsa_sign.h"
#include "tests/support/scoped_test_folders.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using platform_sim::Endpoint;
using platform_sim::Fault;
using platform_sim::PlatformSim;

TEST(PlatformSimTest, AnswersEachServiceAndSwitchesFaults) {
    PlatformSim sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_GT(sim.Port(), 0);
    httplib::Client client("127.0.0.1", sim.Port());

    const std::pair<const char*, const char*> good[] = {
        {"/apis/login/userLogin4Uname.do", R"("result":1)"},
        {"/api/token/uservalid", R"("_token":"tok-5f2c9a")"},
        {"/cflogin/kskhdunit?fid=50001", "/exam/login?fid=50001"},
        {"/api/unitInfo?fid=1&enc=x", R"("cloudDomain":"http://127.0.0.1:)"},
        {"/apis/apk/apkInfos.jspx?apkid=QuillSenExamClientPc", R"("version":"4.2.1.0")"},
        // A mirror site's path prefix still reaches the service.
        {"/mirror/pan/api/token/uservalid", R"("_token")"},
    };
    for (const auto& [path, expected] : good) {
        auto reply = client.Get(path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 200) << path;
        EXPECT_NE(reply->body.find(expected), std::string::npos) << path << ": " << reply->body;
    }
    EXPECT_EQ(client.Get("/nothing/here")->status, 404);

    struct Case {
        Fault fault;
        int status;
        const char* body_part;
    };
    const Case faults[] = {
        {Fault::ErrorReply, 200, R"("result":false)"},
        {Fault::Garbage, 200, "<html>"},
        {Fault::Http500, 500, "Internal"},
        {Fault::None, 200, R"("_token")"},
    };
    for (const auto& c : faults) {
        sim.SetFault(Endpoint::CloudToken, c.fault);
        auto reply = client.Get("/api/token/uservalid");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_NE(reply->body.find(c.body_part), std::string::npos) << reply->body;
    }
}

TEST(PlatformSimTest, RecordsPartsInWireOrderAndStallsUntilStopped) {
    PlatformSim sim;
    sim.SetStall(std::chrono::seconds(30));
    ASSERT_TRUE(sim.Start());
    httplib::Client client("127.0.0.1", sim.Port());
    httplib::MultipartFormDataItems items = {
        {"file", std::string("\x01\x02\x03", 3), "a b.jpg", "image/jpeg"},
        {"enc", "sig", "", ""},
    };
    auto reply = client.Post("/qsdatas/api/examlog/upload?x=1", {{"Cookie", "a=1;"}}, items);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find(R"("re":"1")"), std::string::npos);
    auto requests = sim.Requests(Endpoint::LogUpload);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].parts.size(), 2u);
    EXPECT_EQ(requests[0].parts[0].name, "file");
    EXPECT_EQ(requests[0].parts[0].filename, "a b.jpg");
    EXPECT_EQ(requests[0].parts[0].content, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(requests[0].parts[1].name, "enc");
    EXPECT_EQ(requests[0].parts[1].content, "sig");
    EXPECT_EQ(requests[0].Header("cookie"), "a=1;");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].status, 200);

    // A stalled request holds no one up once the simulator stops.
    sim.SetFault(Endpoint::SignOn, Fault::Stall);
    std::thread caller([&] { client.Get("/apis/login/userLogin4Uname.do"); });
    ASSERT_TRUE(sim.WaitForRequests(Endpoint::SignOn, 1, std::chrono::seconds(5)));
    auto start = std::chrono::steady_clock::now();
    sim.Stop();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A platform that takes requests in and never answers: the request is on record, its
// caller hears nothing until the service is switched back, then gets the good reply; a
// request held when the simulator stops is let go.
TEST(PlatformSimTest, HoldsUnansweredRequestsUntilSwitchedBackOrStopped) {
    PlatformSim sim;
    ASSERT_TRUE(sim.Start());
    sim.SetFault(Endpoint::CloudToken, Fault::Unanswered);
    std::atomic<int> status{-1};
    std::thread caller([&] {
        httplib::Client client("127.0.0.1", sim.Port());
        client.set_read_timeout(std::chrono::seconds(60));
        auto reply = client.Get("/api/token/uservalid");
        status = reply ? reply->status : 0;
    });
    ASSERT_TRUE(sim.WaitForRequests(Endpoint::CloudToken, 1, std::chrono::seconds(5)));
    // Other services still answer meanwhile.
    httplib::Client other("127.0.0.1", sim.Port());
    auto signOn = other.Get("/apis/login/userLogin4Uname.do");
    ASSERT_TRUE(signOn);
    EXPECT_EQ(signOn->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(sim.Requests(Endpoint::CloudToken)[0].status, 0);
    sim.SetFault(Endpoint::CloudToken, Fault::None);
    caller.join();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(sim.Requests(Endpoint::CloudToken)[0].status, 200);

    sim.SetFault(Endpoint::CloudToken, Fault::Unanswered);
    std::thread held([&] {
        httplib::Client client("127.0.0.1", sim.Port());
        client.set_read_timeout(std::chrono::seconds(60));
        client.Get("/api/token/uservalid");
    });
    ASSERT_TRUE(sim.WaitForRequests(Endpoint::CloudToken, 2, std::chrono::seconds(5)));
    auto start = std::chrono::steady_clock::now();
    sim.Stop();
    held.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A service that reads slowly takes an upload in at its pace, whole, and answers as it should;
// one held reading when the simulator stops is let go, and, cut short, not taken as stored.
TEST(PlatformSimTest, ReadsASlowServicesUploadsAtItsPace) {
    platform_sim::Options options;
    options.receive_buffer_bytes = platform_sim::kSlowReadReceiveBufferBytes;
    options.read_bytes_per_second = 64 * 1024;
    PlatformSim sim(options);
    ASSERT_TRUE(sim.Start());
    sim.SetFault(Endpoint::CloudUpload, Fault::SlowRead);
    const std::string image(192 * 1024, 'i');
    httplib::Client client("127.0.0.1", sim.Port());
    client.set_write_timeout(std::chrono::seconds(60));
    client.set_read_timeout(std::chrono::seconds(60));
    const httplib::MultipartFormDataItems items = {{"file", image, "a.jpg", "image/jpeg"},
                                                   {"puid", "5", "", ""}};
    const auto start = std::chrono::steady_clock::now();
    auto reply = client.Post("/upload?uploadtype=examkeeper&_token=t", items);
    ASSERT_TRUE(reply);
    // 192 KiB at 64 KiB a second: the last piece is read after two seconds at the earliest.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("\"objectId\""), std::string::npos) << reply->body;
    const auto uploads = sim.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_NE(uploads[0].Part("file"), nullptr);
    EXPECT_TRUE(uploads[0].Part("file")->content == image);

    sim.SetReadRate(1);
    std::thread held([&] {
        httplib::Client slow("127.0.0.1", sim.Port());
        slow.set_write_timeout(std::chrono::seconds(60));
        slow.set_read_timeout(std::chrono::seconds(60));
        slow.Post("/upload?uploadtype=examkeeper&_token=t", items);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto stopping = std::chrono::steady_clock::now();
    sim.Stop();
    held.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    const auto all = sim.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].status, 400);
}

TEST(PlatformSimTest, RecordsOnlyWellFormedPageReportsAndListsThemAsJson) {
    PlatformSim sim;
    ASSERT_TRUE(sim.Start());
    httplib::Client client("127.0.0.1", sim.Port());
    const char* form = "application/x-www-form-urlencoded";

    struct Case {
        std::string body;
        int status;
    };
    const Case cases[] = {
        // A value with quotes, a backslash, a control character and Chinese text, as a page
        // sends it (form-encoded).
        {"name=CLIENT_FORM_SIGN&value=%7B%22sign%22%3A%22a%5Cb%22%2C%22t%22%3A%22%01%E7%AD%BE%22"
         "%7D&page=%2Fexam%2Flogin",
         204},
        {"name=called&value=OpenFaceCheck", 204},    // no page: still a report
        {"value=%7B%7D&page=%2Fexam%2Flogin", 400},  // no name
        {"name=&value=x", 400},                      // empty name
        {"name=CLIENT_SNAP_SHOT&page=%2Fexam", 400}, // no value
        {"{\"name\":\"CLIENT_SNAP_SHOT\"}", 400},    // not a form
        {"name=CLIENT_SNAP_SHOT&value=" + std::string(300 * 1024, 'x'), 413},
    };
    for (const auto& c : cases) {
        auto reply = client.Post("/exam/demo/callback", c.body, form);
        ASSERT_TRUE(reply) << c.body.substr(0, 80);
        EXPECT_EQ(reply->status, c.status) << c.body.substr(0, 80);
    }

    const auto reports = sim.PageCallbacks();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].name, "CLIENT_FORM_SIGN");
    EXPECT_EQ(reports[0].value, "{\"sign\":\"a\\b\",\"t\":\"\x01签\"}");
    EXPECT_EQ(reports[0].page, "/exam/login");
    EXPECT_EQ(reports[1].name, "called");
    EXPECT_EQ(reports[1].page, "");
    // Reports are not service requests: the request record stays as it was.
    EXPECT_TRUE(sim.Requests().empty());

    // The list for tools outside the process keeps every character of the value.
    auto list = client.Get("/exam/demo/callbacks");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->body,
              R"([{"name":"CLIENT_FORM_SIGN","value":"{\"sign\":\"a\\b\",\"t\":\"\u0001签\"}",)"
              R"("page":"/exam/login"},{"name":"called","value":"OpenFaceCheck","page":""}])");

    auto found = sim.WaitForPageCallback("called", std::chrono::milliseconds(0));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value, "OpenFaceCheck");
    // A report that never comes: the wait ends at its time with none.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sim.WaitForPageCallback("CLIENT_SNAP_SHOT", std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    sim.ClearPageCallbacks();
    EXPECT_EQ(client.Get("/exam/demo/callbacks")->body, "[]");
}

// The client signs with RsaSignText and the program folder's key; the simulator must accept
// exactly those signatures, over exactly the data they were made for.
TEST(PlatformSimTest, VerifiesSignedFormsWithTheFormKeysPublicHalf) {
    ScopedTestFolders folders;
    folders.InstallProgramResource("security.ini");
    folders.InstallProgramResource("form_sign_key.pem");
    const std::string good = RsaSignText("answer=42");
    ASSERT_EQ(good.size(), 172u);
    std::string flipped = good;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';

    platform_sim::Options options;
    options.form_key_file = (folders.Program() / "form_sign_key.pem").string();
    PlatformSim sim(options);
    ASSERT_TRUE(sim.Start());
    httplib::Client client("127.0.0.1", sim.Port());

    struct Case {
        std::string data;
        std::string sign;
        bool verified;
    };
    const Case cases[] = {
        {"answer=42", good, true},
        {"answer=43", good, false},           // other data
        {"answer=42", flipped, false},        // altered signature
        {"answer=42", "!!!!", false},         // not Base64
        {"answer=42", good.substr(1), false}, // not a whole Base64 text
    };
    for (const auto& c : cases) {
        httplib::Params form = {{"data", c.data}, {"typeFlag", "answer"}, {"signToken", c.sign}};
        auto reply = client.Post("/exam/demo/submitForm", form);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body.find(R"("result":true)") != std::string::npos, c.verified)
            << c.data << " " << c.sign;
    }
    // A form without its signature or its data is no signed form at all.
    EXPECT_EQ(client.Post("/exam/demo/submitForm", httplib::Params{{"data", "answer=42"}})->status,
              400);
    EXPECT_EQ(client.Post("/exam/demo/submitForm", httplib::Params{{"signToken", good}})->status,
              400);

    const auto forms = sim.SignedForms();
    ASSERT_EQ(forms.size(), std::size(cases));
    for (std::size_t i = 0; i < forms.size(); ++i) {
        EXPECT_EQ(forms[i].data, cases[i].data);
        EXPECT_EQ(forms[i].type_flag, "answer");
        EXPECT_EQ(forms[i].sign_token, cases[i].sign);
        EXPECT_EQ(forms[i].verified, cases[i].verified) << i;
    }

    // Without a form key nothing is ever taken as verified.
    PlatformSim keyless;
    ASSERT_TRUE(keyless.Start());
    httplib::Client keyless_client("127.0.0.1", keyless.Port());
    ASSERT_TRUE(keyless_client.Post(
        "/exam/demo/submitForm",
        httplib::Params{{"data", "answer=42"}, {"typeFlag", "answer"}, {"signToken", good}}));
    ASSERT_EQ(keyless.SignedForms().size(), 1u);
    EXPECT_FALSE(keyless.SignedForms()[0].verified);
}

} // namespace
