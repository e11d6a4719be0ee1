/*
 * Drives the process-wide CCurlInterface against local PlatformSim servers and checks three
 * things: what each request put on the wire, the result and error text the caller gets back, and
 * the lines written to exam_curl.txt. Each test gets fresh folders and a started simulator, and
 * SetUp turns both proxy flags off because they are globals shared by every test. The client is
 * one object for the whole process, so a test that changes the upload limits puts them back
 * through UploadLimits, and the cookie-file start-up is checked in a child process. Cases that
 * block, such as stalls and stop requests, run the transfer on a jthread and measure elapsed time
 * with steady_clock.
 */
#include "net/curl_interface.h"

#include "net/proxy_flags.h"
#include "foundation/transfer_stop.h"
#include "tests/net/net_test_env.h"
#include "tests/net/test_certificates.h"
#include "tools/platform_sim/platform_sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using platform_sim::Endpoint;
using platform_sim::Fault;
using platform_sim::PlatformSim;
using platform_sim::Reply;
using testing::HasSubstr;
using testing::Not;

class CurlInterfaceTest : public testing::Test {
protected:
    // UseProxyFlag and DirectConnectFlag are process globals that the proxy test sets, so every
    // test starts with both off and the simulator listening.
    void SetUp() override {
        UseProxyFlag = false;
        DirectConnectFlag = false;
        ASSERT_TRUE(sim_.Start());
    }

    // Every call goes through the one shared client, so its state outlives each test.
    CCurlInterface& Curl() { return CCurlInterface::GetInstance(); }

    // Creates missing parent folders, so a relative path like "shots/my photo 1.jpg" can be made
    // in one call.
    std::filesystem::path MakeFile(const std::string& relative, const std::string& content) {
        auto path = folders_.Root() / relative;
        std::filesystem::create_directories(path.parent_path());
        qs::test::NetTestFolders::WriteFile(path, content);
        return path;
    }

    qs::test::NetTestFolders folders_;
    PlatformSim sim_;
};

// Each of the four entry points must refuse an empty url before any network work, set the error
// text and log a line naming the function, and the simulator must see no request at all. The short
// GET overload logs "\r\r\n" after its function name and the others "\r\n"; each line is pinned
// exactly.
TEST_F(CurlInterfaceTest, EmptyUrlFailsAtOnceWithoutNetwork) {
    auto file = MakeFile("a.jpg", "x");
    struct Case {
        const char* name;
        std::function<bool(std::string&, std::string&)> call;
        const char* logLine;
    };
    const Case cases[] = {
        {"get",
         [&](std::string& r, std::string& e) { return Curl().CurlGetRequest("", "", "", r, e); },
         "func:CCurlInterface::CurlGetRequest,\r\r\nerr:url is empty!!!\r\n"},
        {"get with cookie",
         [&](std::string& r, std::string& e) {
             return Curl().CurlGetRequest("", "", "", "a=1;", true, r, e);
         },
         "func:CCurlInterface::CurlGetRequest,\r\nerr:url is empty!!!\r\n"},
        {"file upload",
         [&](std::string& r, std::string& e) {
             return Curl().UploadFileByCurlPostRequest("", "5", file.string(), "", "", "a=1;", r,
                                                       e);
         },
         "func:CCurlInterface::UploadFileByCurlPostRequest,\r\nerr:url is empty!!!\r\n"},
        {"log upload",
         [&](std::string& r, std::string& e) {
             return Curl().UploadLogFileByCurlPostRequest("", "e", file.string(), "", "", r, e);
         },
         "func:CCurlInterface::UploadLogFileByCurlPostRequest,\r\nerr:url is empty!!!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string response = "untouched";
        std::string error;
        EXPECT_FALSE(c.call(response, error));
        EXPECT_EQ(error, "url is empty!!!");
        EXPECT_THAT(folders_.ReadLog("exam_curl.txt"), HasSubstr(c.logLine));
    }
    EXPECT_TRUE(sim_.Requests().empty());
}

// A header, agent or cookie is sent only when given: with all three empty, the request carries no
// Cookie, User-Agent or Content-Type header.
TEST_F(CurlInterfaceTest, GetSendsOnlyTheGivenHeaderAgentAndCookie) {
    struct Case {
        std::string header, agent, cookie;
    };
    const Case cases[] = {
        {"Content-Type: application/x-www-form-urlencoded", "quillsenExamPc/test", "a=1;b=2;"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        sim_.ClearRequests();
        std::string response, error;
        ASSERT_TRUE(Curl().CurlGetRequest(sim_.Url(Endpoint::CloudToken), c.header, c.agent,
                                          c.cookie, false, response, error))
            << error;
        EXPECT_THAT(response, HasSubstr("\"_token\":\"tok-5f2c9a\""));
        auto requests = sim_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& sent = requests.front();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.HasHeader("Cookie"), !c.cookie.empty());
        EXPECT_EQ(sent.Header("Cookie"), c.cookie);
        EXPECT_EQ(sent.HasHeader("User-Agent"), !c.agent.empty());
        EXPECT_EQ(sent.Header("User-Agent"), c.agent);
        EXPECT_EQ(sent.HasHeader("Content-Type"), !c.header.empty());
    }
}

TEST_F(CurlInterfaceTest, OnlyFinalStatus200Succeeds) {
    struct Case {
        int status;
        bool ok;
    };
    // 204, 404 and 500 fail with their status in the error. 302 succeeds because it is followed to
    // the token endpoint, whose own 200 is the final status.
    const Case cases[] = {{204, false}, {404, false}, {500, false}, {302, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // 204 carries no body, the others a short one.
        Reply reply(c.status, c.status == 204 ? "" : "body");
        if (c.status == 302) {
            reply.headers.push_back({"Location", sim_.Url(Endpoint::CloudToken)});
        }
        sim_.SetReply(Endpoint::LoginAddress, reply);
        std::string response = "untouched", error;
        std::string url = sim_.Url(Endpoint::LoginAddress) + "?fid=1";
        bool ok = Curl().CurlGetRequest(url, "", "", response, error);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_THAT(response, HasSubstr("tok-5f2c9a")); // the redirect target's body
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_EQ(response, ""); // a GET empties it first and writes it only on success
            EXPECT_EQ(error, "curl_easy_getinfo status_code:" + std::to_string(c.status));
            EXPECT_THAT(folders_.ReadLog("exam_curl.txt"),
                        HasSubstr("func:CCurlInterface::CurlGetRequest,url:" + url +
                                  ",\r\nerr:curl_easy_getinfo status_code:" +
                                  std::to_string(c.status) + "\r\n"));
        }
    }
}

TEST_F(CurlInterfaceTest, PageCookiesNeverFollowARedirectToAnotherHost) {
    auto file = MakeFile("face.jpg", "jpeg");
    // "localhost" reaches the same simulator under another host name.
    const std::string tokenPath = sim_.Url(Endpoint::CloudToken).substr(sim_.BaseUrl().size());
    const std::string sameHost = sim_.Url(Endpoint::CloudToken);
    const std::string otherHost = "http://localhost:" + std::to_string(sim_.Port()) + tokenPath;
    struct Case {
        const char* name;
        std::string target;
        bool upload;
        bool ok;
    };
    const Case cases[] = {
        {"get, same host", sameHost, false, true},
        {"get, other host", otherHost, false, false},
        {"upload, other host", otherHost, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.ClearRequests();
        // Each case answers the login address with a 302 to its target; only the same-host
        // redirect is followed, and it carries the page cookie with it.
        Reply moved(302, "", "text/plain", {{"Location", c.target}});
        sim_.SetReply(Endpoint::LoginAddress, moved);
        std::string response, error;
        const std::string url = sim_.Url(Endpoint::LoginAddress) + "?fid=1";
        bool ok = c.upload
                      ? Curl().UploadFileByCurlPostRequest(url, "5", file.string(), "", "",
                                                           "sid=secret9;", response, error)
                      : Curl().CurlGetRequest(url, "", "", "sid=secret9;", false, response, error);
        EXPECT_EQ(ok, c.ok) << error;
        auto atTarget = sim_.Requests(Endpoint::CloudToken);
        if (c.ok) {
            ASSERT_EQ(atTarget.size(), 1u);
            EXPECT_EQ(atTarget[0].Header("Cookie"), "sid=secret9;");
        } else {
            // The refused target receives nothing, and the error names only the refused origin
            // (scheme, host and port), without the path.
            EXPECT_TRUE(atTarget.empty());
            EXPECT_EQ(error, "curl_easy_perform failure! redirect to another origin refused: "
                             "http://localhost:" +
                                 std::to_string(sim_.Port()));
        }
    }
}

TEST_F(CurlInterfaceTest, RedirectsAreFollowedOnlyWithinTheOrigin) {
    // A second simulator on another port is another origin, even on the same host.
    PlatformSim other;
    ASSERT_TRUE(other.Start());
    auto file = MakeFile("20240131093005_50001_192.168.1.20_exam.zip", "PK\x03\x04zip");
    enum class Kind { Get, GetWithCookie, FileUpload, LogUpload };
    auto run = [&](Kind kind, const std::string& url, std::string& response, std::string& error) {
        switch (kind) {
        case Kind::Get:
            return Curl().CurlGetRequest(url, "", "", response, error);
        case Kind::GetWithCookie:
            return Curl().CurlGetRequest(url, "", "", "sid=secret9;", true, response, error);
        case Kind::FileUpload:
            return Curl().UploadFileByCurlPostRequest(url, "5", file.string(), "", "",
                                                      "sid=secret9;", response, error);
        case Kind::LogUpload:
            return Curl().UploadLogFileByCurlPostRequest(url, "0123abcd", file.string(), "", "",
                                                         response, error);
        }
        return false;
    };
    struct Case {
        const char* name;
        Kind kind;
        int status;
    };
    // Every request kind, and the redirect statuses 301, 302, 307 and 308, must be refused when
    // they point at the other simulator. Each is refused before any request reaches it, and the
    // refusal is logged with the same text the caller gets.
    const Case elsewhere[] = {
        {"get, 302", Kind::Get, 302},
        {"get with cookie, 301", Kind::GetWithCookie, 301},
        {"image upload, 302", Kind::FileUpload, 302},
        {"log upload, 302", Kind::LogUpload, 302},
        {"log upload, 307", Kind::LogUpload, 307},
        {"log upload, 308", Kind::LogUpload, 308},
    };
    for (const auto& c : elsewhere) {
        SCOPED_TRACE(c.name);
        sim_.ClearRequests();
        other.ClearRequests();
        sim_.SetFault(Endpoint::LogUpload, Fault::Redirect);
        sim_.SetRedirect(c.status, other.BaseUrl());
        std::string response = "untouched", error;
        EXPECT_FALSE(run(c.kind, sim_.Url(Endpoint::LogUpload), response, error));
        EXPECT_EQ(error, "curl_easy_perform failure! redirect to another origin refused: " +
                             other.BaseUrl());
        EXPECT_TRUE(other.Requests().empty());
        EXPECT_THAT(folders_.ReadLog("exam_curl.txt"), HasSubstr(error));
    }

    // Within the origin an upload is posted again, with its file, to where it
    // was sent on; its success is that request's.
    sim_.ClearReplies();
    // Within the origin, 302, 303 and 307 all repeat the upload as a POST with its file part, and
    // the upload's result is that repeated request's result.
    for (int status : {302, 303, 307}) {
        SCOPED_TRACE(status);
        sim_.ClearRequests();
        sim_.SetReply(Endpoint::LogUpload, Reply(status, "", "text/plain",
                                                 {{"Location", sim_.Url(Endpoint::PageUpload)}}));
        std::string response, error;
        ASSERT_TRUE(run(Kind::LogUpload, sim_.Url(Endpoint::LogUpload), response, error)) << error;
        auto moved = sim_.Requests(Endpoint::PageUpload);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0].method, "POST");
        ASSERT_NE(moved[0].Part("file"), nullptr);
        EXPECT_EQ(moved[0].Part("file")->content, "PK\x03\x04zip");
    }
}

TEST_F(CurlInterfaceTest, CookiesNeverLeaveHttpsForPlainHttp) {
    qs::test::TestCertificates certs;
    ASSERT_TRUE(certs.Make(folders_.Root()));
    // The services file names the test CA as an extra trusted certificate, so the https
    // simulator's certificate verifies.
    folders_.WriteServices("[http]\nextra_ca_file=" + certs.caCert.string() + "\n");
    platform_sim::Options options;
    options.tls_cert_file = certs.serverCert.string();
    options.tls_key_file = certs.serverKey.string();
    PlatformSim tls(options);
    ASSERT_TRUE(tls.Start());
    // The same host name, plain http, another port.
    tls.SetFault(Endpoint::CloudToken, Fault::Redirect);
    tls.SetRedirect(302, sim_.BaseUrl());
    std::string response, error;
    EXPECT_FALSE(Curl().CurlGetRequest(tls.Url(Endpoint::CloudToken), "", "", "sid=secret9;", false,
                                       response, error));
    EXPECT_EQ(error,
              "curl_easy_perform failure! redirect to another origin refused: " + sim_.BaseUrl());
    EXPECT_TRUE(sim_.Requests().empty());
    ASSERT_EQ(tls.Requests().size(), 1u);
    EXPECT_EQ(tls.Requests()[0].Header("Cookie"), "sid=secret9;");
}

// The limit is 4194304 bytes (4 << 20). A 256 MiB stream without a length and a 5 MiB body with
// one (5 << 20 = 5242880 bytes) both exceed it, fail with the same error and leave the response
// empty.
TEST_F(CurlInterfaceTest, HugeRepliesAreCutOff) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"streamed without a length",
         [&] {
             sim_.SetFault(Endpoint::CloudToken, Fault::Huge);
             sim_.SetHugeReplyBytes(256u << 20);
         }},
        {"announced by its length",
         [&] {
             sim_.ClearReplies();
             sim_.SetReply(Endpoint::CloudToken, Reply(200, std::string(5u << 20, 'x')));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        std::string response = "untouched", error;
        EXPECT_FALSE(Curl().CurlGetRequest(sim_.Url(Endpoint::CloudToken), "", "", "a=1;", false,
                                           response, error));
        EXPECT_EQ(error, "curl_easy_perform failure! reply larger than 4194304 bytes");
        EXPECT_EQ(response, "");
    }
}

TEST_F(CurlInterfaceTest, FileUploadSendsFileThenPuidWithCookie) {
    // Built with an explicit length of 12 because the content holds a zero byte that would end a
    // plain C string.
    MakeFile("shots/my photo 1.jpg", std::string("\xFF\xD8jpeg\0bytes", 12));
    // Written with backslashes, as paths of the image folders may be.
    std::string path = (folders_.Root() / "shots").string() + "\\my photo 1.jpg";
    std::string response, error;
    ASSERT_TRUE(Curl().UploadFileByCurlPostRequest(
        sim_.Url(Endpoint::CloudUpload) + "?uploadtype=examkeeper&_token=t1", "12345", path, "",
        "agent/1", "a=1;b=2;", response, error))
        << error;
    EXPECT_THAT(response, HasSubstr("\"objectId\":\"obj-"));
    auto requests = sim_.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests.front();
    EXPECT_EQ(sent.method, "POST");
    // Two parts, in this order: the file, then "puid" with the id given.
    ASSERT_EQ(sent.parts.size(), 2u);
    EXPECT_EQ(sent.parts[0].name, "file");
    // The part's filename is the text after the last backslash, the name alone.
    EXPECT_EQ(sent.parts[0].filename, "my photo 1.jpg");
    EXPECT_EQ(sent.parts[0].content, std::string("\xFF\xD8jpeg\0bytes", 12));
    EXPECT_EQ(sent.parts[1].name, "puid");
    EXPECT_EQ(sent.parts[1].content, "12345");
    EXPECT_EQ(sent.Header("Cookie"), "a=1;b=2;");
    EXPECT_EQ(sent.Header("User-Agent"), "agent/1");
}

// An image upload from bytes in memory (the bytes its caller checked) puts the same form on the
// wire as libcurl reading the file would, and sends those bytes, never the file's present ones.
TEST_F(CurlInterfaceTest, AnUploadFromMemorySendsTheSameFormWithTheGivenBytes) {
    const std::string onDisk("\xFF\xD8on disk\0now", 13);
    // The literal is split so that "a" is not read as part of the hex escape \xD8; 2 + 14
    // characters make the 16 bytes.
    const std::string checked("\xFF\xD8"
                              "as it was made",
                              16);
    // Names with different extensions, letter case, and no extension at all check that the memory
    // upload derives the same part filename and content type as the file upload.
    for (const char* name : {"my photo 1.jpg", "screen.bmp", "SHOT.JPEG", "frame.png", "plain"}) {
        SCOPED_TRACE(name);
        sim_.ClearRequests();
        // The disk holds different bytes from `checked`, so the memory upload's file part shows
        // which bytes were sent.
        const std::string path = MakeFile(std::string("shots/") + name, onDisk).string();
        const std::string url =
            sim_.Url(Endpoint::CloudUpload) + "?uploadtype=examkeeper&_token=t1";
        std::string response, error;
        ASSERT_TRUE(Curl().UploadFileByCurlPostRequest(url, "12345", path, "", "agent/1", "a=1;",
                                                       response, error))
            << error;
        ASSERT_TRUE(Curl().UploadBytesByCurlPostRequest(url, "12345", path, checked, "", "agent/1",
                                                        "a=1;", response, error))
            << error;
        const auto requests = sim_.Requests(Endpoint::CloudUpload);
        ASSERT_EQ(requests.size(), 2u);
        const auto& fromFile = requests[0];
        const auto& fromMemory = requests[1];
        ASSERT_EQ(fromMemory.parts.size(), fromFile.parts.size());
        for (size_t i = 0; i < fromFile.parts.size(); ++i) {
            EXPECT_EQ(fromMemory.parts[i].name, fromFile.parts[i].name);
            EXPECT_EQ(fromMemory.parts[i].filename, fromFile.parts[i].filename);
            EXPECT_EQ(fromMemory.parts[i].content_type, fromFile.parts[i].content_type);
        }
        EXPECT_EQ(fromMemory.parts[0].filename, name);
        EXPECT_EQ(fromFile.parts[0].content, onDisk);
        EXPECT_EQ(fromMemory.parts[0].content, checked);
        EXPECT_EQ(fromMemory.parts[1].content, "12345");
        for (const char* header : {"Cookie", "User-Agent"}) {
            EXPECT_EQ(fromMemory.Header(header), fromFile.Header(header));
        }
        // Only the first 30 characters are compared, "multipart/form-data; boundary=", which
        // leaves out the boundary that differs between the two requests.
        EXPECT_EQ(fromMemory.Header("Content-Type").substr(0, 30),
                  fromFile.Header("Content-Type").substr(0, 30));
    }
}

TEST_F(CurlInterfaceTest, LogUploadSendsFileThenEncWithoutCookie) {
    auto file = MakeFile("20240131093005_50001_192.168.1.20_exam.zip", "PK\x03\x04zip");
    std::string response, error;
    ASSERT_TRUE(Curl().UploadLogFileByCurlPostRequest(
        sim_.Url(Endpoint::LogUpload), "0123abcd", file.string(), "", "agent/1", response, error))
        << error;
    auto sent = sim_.Requests(Endpoint::LogUpload).at(0);
    ASSERT_EQ(sent.parts.size(), 2u);
    EXPECT_EQ(sent.parts[0].name, "file");
    EXPECT_EQ(sent.parts[0].filename, "20240131093005_50001_192.168.1.20_exam.zip");
    EXPECT_EQ(sent.parts[0].content, "PK\x03\x04zip");
    EXPECT_EQ(sent.parts[1].name, "enc");
    EXPECT_EQ(sent.parts[1].content, "0123abcd");
    // Log uploads carry "enc" in place of "puid" and no cookie at all.
    EXPECT_FALSE(sent.HasHeader("Cookie"));
}

TEST_F(CurlInterfaceTest, RefusedOrUnreadableUploadFails) {
    auto file = MakeFile("face.jpg", "jpeg");
    sim_.SetFault(Endpoint::CloudUpload, Fault::Http500);
    std::string response = "untouched", error;
    std::string url = sim_.Url(Endpoint::CloudUpload) + "?uploadtype=examkeeper&_token=secret77";
    EXPECT_FALSE(Curl().UploadFileByCurlPostRequest(url, "5", file.string(), "", "", "a=1;",
                                                    response, error));
    EXPECT_EQ(error, "curl_easy_getinfo status_code:500");
    // Unlike a failed GET, which empties it, a failed upload leaves the caller's response as it
    // was.
    EXPECT_EQ(response, "untouched");
    // The failure line names the url without the cloud token.
    std::string log = folders_.ReadLog("exam_curl.txt");
    EXPECT_THAT(log, HasSubstr("func:CCurlInterface::UploadFileByCurlPostRequest,url:"));
    // The log masks the token value as "***", so the token text never reaches the log file.
    EXPECT_THAT(log, HasSubstr("_token=***"));
    EXPECT_THAT(log, Not(HasSubstr("secret77")));

    sim_.ClearRequests();
    // A file that does not exist fails inside the transfer, before the simulator sees any request.
    EXPECT_FALSE(Curl().UploadFileByCurlPostRequest(
        url, "5", (folders_.Root() / "gone.jpg").string(), "", "", "a=1;", response, error));
    EXPECT_THAT(error, HasSubstr("curl_easy_perform failure! "));
    EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(CurlInterfaceTest, StalledGetEndsWithTimeoutError) {
    // The simulator holds the reply for 40 s. The client gives up on its own between 19 and 30 s,
    // and the log records libcurl's timeout code, 28.
    sim_.SetStall(std::chrono::seconds(40));
    sim_.SetFault(Endpoint::CloudToken, Fault::Stall);
    std::string response, error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Curl().CurlGetRequest(sim_.Url(Endpoint::CloudToken), "", "", "a=1;", false,
                                       response, error));
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_GE(seconds, 19);
    EXPECT_LE(seconds, 30);
    EXPECT_EQ(error, "curl_easy_perform failure! Timeout was reached");
    EXPECT_THAT(folders_.ReadLog("exam_curl.txt"),
                HasSubstr("err:curl_easy_perform failure! Timeout was reached,\r\r\ncode:28"));
}

TEST_F(CurlInterfaceTest, StopRequestEndsAStalledUpload) {
    auto file = MakeFile("face.jpg", "jpeg");
    sim_.SetStall(std::chrono::seconds(40));
    sim_.SetFault(Endpoint::CloudUpload, Fault::Stall);
    bool ok = true;
    std::string error;
    // ScopedTransferStop ties the jthread's stop token to transfers on that thread for as long as
    // it lives, so request_stop can abort the stalled upload.
    std::jthread worker([&](std::stop_token token) {
        qs::net::ScopedTransferStop stop(token);
        std::string response;
        ok = Curl().UploadFileByCurlPostRequest(sim_.Url(Endpoint::CloudUpload), "5", file.string(),
                                                "", "", "", response, error);
    });
    // Waiting until the simulator has the request, and then 300 ms more, makes sure the stop lands
    // while the transfer is in flight and not before it starts.
    ASSERT_TRUE(sim_.WaitForRequests(Endpoint::CloudUpload, 1, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    worker.request_stop();
    worker.join();
    // The stop must end the transfer within 5 s, far short of the 40 s stall.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "curl_easy_perform failure! Operation was aborted by an application callback");
}

// Sets the image uploads' limits for one test and puts the defaults back after it.
class UploadLimits {
public:
    // Sets the stall and answer limits on the shared client; the destructor restores the defaults
    // even when an assertion ends the test early, and copying is deleted so they are restored
    // exactly once.
    UploadLimits(std::chrono::milliseconds lineStall, std::chrono::milliseconds answerTime) {
        CCurlInterface::GetInstance().SetUploadStallTime(lineStall);
        CCurlInterface::GetInstance().SetUploadAnswerTime(answerTime);
    }
    ~UploadLimits() {
        CCurlInterface::GetInstance().SetUploadStallTime(CCurlInterface::kDefaultUploadStallTime);
        CCurlInterface::GetInstance().SetUploadAnswerTime(CCurlInterface::kDefaultUploadAnswerTime);
    }
    UploadLimits(const UploadLimits&) = delete;
    UploadLimits& operator=(const UploadLimits&) = delete;
};

// A busy platform that has the whole photo and answers late, within the answer time: the upload
// waits for the answer and takes it, and the photo reaches the platform once.
TEST_F(CurlInterfaceTest, AnUploadThePlatformAnswersLateIsWaitedForAndSentOnce) {
    // The whole 64 KiB photo arrives, and the answer comes after 6 s and then 15 s. Each time the
    // upload must wait at least that long, succeed, and reach the simulator exactly once.
    auto file = MakeFile("face.jpg", std::string(64 * 1024, 'j'));
    sim_.SetFault(Endpoint::CloudUpload, Fault::Stall);
    for (const auto late : {std::chrono::seconds(6), std::chrono::seconds(15)}) {
        SCOPED_TRACE(testing::Message() << "answered after " << late.count() << " s");
        sim_.ClearRequests();
        sim_.SetStall(late);
        std::string response, error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(Curl().UploadFileByCurlPostRequest(sim_.Url(Endpoint::CloudUpload), "5",
                                                       file.string(), "", "", "", response, error))
            << error;
        EXPECT_GE(std::chrono::steady_clock::now() - start, late);
        EXPECT_THAT(response, HasSubstr("\"objectId\""));
        const auto uploads = sim_.Requests(Endpoint::CloudUpload);
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].status, 200);
        ASSERT_NE(uploads[0].Part("file"), nullptr);
        EXPECT_EQ(uploads[0].Part("file")->content.size(), 64u * 1024u);
    }
}

// A slow line: the platform reads the image at a low rate through a small receive buffer, so
// the client's socket takes the image at once and then carries it for many seconds, longer than
// both limits here. It is not cut while the line carries it.
TEST_F(CurlInterfaceTest, AnUploadTheLineStillCarriesIsNotCut) {
    // A small receive buffer is read at 160 KiB per second, so 1600 KiB take about 10 s to arrive,
    // well past the 2 s stall and answer limits set below, while data keeps moving.
    PlatformSim slowLine([] {
        platform_sim::Options options;
        options.receive_buffer_bytes = platform_sim::kSlowReadReceiveBufferBytes;
        options.read_bytes_per_second = 160 * 1024;
        return options;
    }());
    ASSERT_TRUE(slowLine.Start());
    slowLine.SetFault(Endpoint::CloudUpload, Fault::SlowRead);
    const UploadLimits limits(std::chrono::seconds(2), std::chrono::seconds(2));
    std::string image(1600 * 1024, '\0');
    // i × 7919 mod 251 fills the image with varying bytes, so a lost, repeated or shifted block
    // would show in the comparison.
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 7919 % 251);
    }
    auto file = MakeFile("screen.jpg", image);
    std::string response, error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Curl().UploadFileByCurlPostRequest(slowLine.Url(Endpoint::CloudUpload), "5",
                                                   file.string(), "", "", "", response, error))
        << error;
    // The pace alone takes this long: the limits were passed many times over.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    const auto uploads = slowLine.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_NE(uploads[0].Part("file"), nullptr);
    EXPECT_TRUE(uploads[0].Part("file")->content == image) << "the image arrived changed";
}

// An upload its worker gives up while the line still carries it (the socket holding most of
// the image) does not reach the platform whole afterwards, so the platform stores nothing that
// is then sent again.
TEST_F(CurlInterfaceTest, AnUploadGivenUpHalfWayNeverReachesThePlatformWhole) {
    // At 64 KiB per second, the 2 s before the stop let the simulator read only about 128 KiB of
    // the 1600 KiB image.
    PlatformSim slowLine([] {
        platform_sim::Options options;
        options.receive_buffer_bytes = platform_sim::kSlowReadReceiveBufferBytes;
        options.read_bytes_per_second = 64 * 1024;
        return options;
    }());
    ASSERT_TRUE(slowLine.Start());
    slowLine.SetFault(Endpoint::CloudUpload, Fault::SlowRead);
    auto file = MakeFile("screen.jpg", std::string(1600 * 1024, 's'));
    bool ok = true;
    std::string error;
    std::jthread worker([&](std::stop_token token) {
        qs::net::ScopedTransferStop stop(token);
        std::string response;
        ok = Curl().UploadFileByCurlPostRequest(slowLine.Url(Endpoint::CloudUpload), "5",
                                                file.string(), "", "", "", response, error);
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    worker.request_stop();
    worker.join();
    EXPECT_FALSE(ok);
    // The platform's reading ends with the connection, short of the whole image.
    ASSERT_TRUE(slowLine.WaitForRequests(Endpoint::CloudUpload, 1, std::chrono::seconds(60)));
    // Polls up to 6000 × 10 ms (60 s) until the simulator records a final status for the request;
    // 0 means it is still reading.
    for (int i = 0; i < 6000 && slowLine.Requests(Endpoint::CloudUpload)[0].status == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto uploads = slowLine.Requests(Endpoint::CloudUpload);
    ASSERT_EQ(uploads.size(), 1u);
    // A body cut off by the closed connection is recorded with status 400, so nothing whole was
    // stored.
    EXPECT_EQ(uploads[0].status, 400);
    ASSERT_NE(uploads[0].Part("file"), nullptr);
    EXPECT_LT(uploads[0].Part("file")->content.size(), 1600u * 1024u);
}

// A platform that hangs still ends the upload, with a failure that says why: one that takes
// the whole photo in and never answers (held far longer than the answer time, then switched
// back, which an upload without the limit would wait for and pass), one that answers only
// after the answer time, and one that stops reading the photo half-way (the line then
// carries nothing).
TEST_F(CurlInterfaceTest, AnUploadAHungPlatformHoldsEndsAndSaysWhy) {
    // Stall limit 2 s and answer limit 3 s, which appear as 2000 ms and 3000 ms in the expected
    // errors.
    const UploadLimits limits(std::chrono::seconds(2), std::chrono::seconds(3));
    PlatformSim stopsReading([] {
        platform_sim::Options options;
        options.receive_buffer_bytes = platform_sim::kSlowReadReceiveBufferBytes;
        // At one byte per second the simulator takes almost nothing, so the 4 MiB image fills the
        // buffers and the line goes idle.
        options.read_bytes_per_second = 1;
        return options;
    }());
    ASSERT_TRUE(stopsReading.Start());
    stopsReading.SetFault(Endpoint::CloudUpload, Fault::SlowRead);
    auto small = MakeFile("face.jpg", std::string(64 * 1024, 'j'));
    auto large = MakeFile("screen.jpg", std::string(4 * 1024 * 1024, 's'));
    struct Case {
        const char* name;
        PlatformSim& platform;
        Fault fault;
        std::filesystem::path file;
        const char* error;
        bool wholePhotoArrived;
    };
    const Case cases[] = {
        {"unanswered", sim_, Fault::Unanswered, small,
         "curl_easy_perform failure! no answer within 3000 ms of the whole request", true},
        {"answered after the answer time", sim_, Fault::Stall, small,
         "curl_easy_perform failure! no answer within 3000 ms of the whole request", true},
        {"stops reading", stopsReading, Fault::SlowRead, large,
         "curl_easy_perform failure! the line carried nothing for 2000 ms", false},
    };
    // 40 s is far past the 3 s answer limit, so the stalled case can only end by that limit.
    sim_.SetStall(std::chrono::seconds(40));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.platform.ClearRequests();
        c.platform.SetFault(Endpoint::CloudUpload, c.fault);
        // Waits 30 s or until stopped, then clears the simulator's fault; the jthread's destructor
        // stops and joins it at the end of each iteration. An upload that ignored the answer limit
        // would get its answer only after 30 s, which the 25 s bound below rules out.
        std::jthread switchBack([&](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The predicate is always false, so wait_for returns only on a stop request or after
            // 30 s.
            wake.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
            sim_.SetFault(Endpoint::CloudUpload, Fault::None);
        });
        std::string response, error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Curl().UploadFileByCurlPostRequest(c.platform.Url(Endpoint::CloudUpload), "5",
                                                        c.file.string(), "", "", "", response,
                                                        error));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(error, c.error);
        EXPECT_GE(took, std::chrono::seconds(2));
        EXPECT_LT(took, std::chrono::seconds(25));
        if (c.wholePhotoArrived) {
            const auto uploads = c.platform.Requests(Endpoint::CloudUpload);
            ASSERT_EQ(uploads.size(), 1u);
            ASSERT_NE(uploads[0].Part("file"), nullptr);
            EXPECT_EQ(uploads[0].Part("file")->content.size(), 64u * 1024u);
        }
    }
    // The same photo sent from memory has the same limits.
    sim_.SetFault(Endpoint::CloudUpload, Fault::Unanswered);
    const std::string bytes(64 * 1024, 'm');
    std::string response, error;
    EXPECT_FALSE(Curl().UploadBytesByCurlPostRequest(
        sim_.Url(Endpoint::CloudUpload), "5", small.string(), bytes, "", "", "", response, error));
    EXPECT_EQ(error, "curl_easy_perform failure! no answer within 3000 ms of the whole request");
    sim_.SetFault(Endpoint::CloudUpload, Fault::None);
    // The stall failure reaches the log as well as the caller's error.
    EXPECT_THAT(folders_.ReadLog("exam_curl.txt"),
                HasSubstr("the line carried nothing for 2000 ms"));
}

TEST_F(CurlInterfaceTest, ProxyIsUsedOnlyWhenWantedAndNoDirectConnection) {
    PlatformSim proxy;
    ASSERT_TRUE(proxy.Start());
    folders_.WriteServices("[http]\nproxy_host=127.0.0.1:" + std::to_string(proxy.Port()) + "\n");
    struct Case {
        bool useProxy, direct, proxied;
    };
    // Only UseProxyFlag on with DirectConnectFlag off routes through the proxy; the other three
    // combinations go straight to the simulator.
    const Case cases[] = {
        {false, false, false}, {false, true, false}, {true, true, false}, {true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.useProxy << c.direct);
        UseProxyFlag = c.useProxy;
        DirectConnectFlag = c.direct;
        sim_.ClearRequests();
        proxy.ClearRequests();
        // Removing the log folder makes each case's log check see only that case's lines.
        std::filesystem::remove_all(folders_.Data() / "log");
        std::string response, error;
        EXPECT_TRUE(Curl().CurlGetRequest(sim_.Url(Endpoint::CloudToken), "", "", response, error))
            << error;
        EXPECT_EQ(sim_.Requests().size(), c.proxied ? 0u : 1u);
        auto viaProxy = proxy.Requests();
        ASSERT_EQ(viaProxy.size(), c.proxied ? 1u : 0u);
        if (c.proxied) {
            // Through a forward proxy the request line carries the full target url, so the proxy
            // records it as the path.
            EXPECT_EQ(viaProxy[0].path, sim_.Url(Endpoint::CloudToken));
            // "quillsen:k8Rv2!mZp7%Lx5Qw9Tn3" in Basic form.
            EXPECT_EQ(viaProxy[0].Header("Proxy-Authorization"),
                      "Basic cXVpbGxzZW46azhSdjIhbVpwNyVMeDVRdzlUbjM=");
        }
        EXPECT_EQ(folders_.ReadLog("exam_curl.txt").find("use proxy server") != std::string::npos,
                  c.proxied);
    }
}

TEST_F(CurlInterfaceTest, CertificatesAreVerified) {
    qs::test::TestCertificates certs;
    ASSERT_TRUE(certs.Make(folders_.Root()));
    platform_sim::Options trusted;
    trusted.tls_cert_file = certs.serverCert.string();
    trusted.tls_key_file = certs.serverKey.string();
    PlatformSim tls(trusted);
    ASSERT_TRUE(tls.Start());
    platform_sim::Options misnamed;
    misnamed.tls_cert_file = certs.otherHostCert.string();
    misnamed.tls_key_file = certs.otherHostKey.string();
    PlatformSim wrongHost(misnamed);
    ASSERT_TRUE(wrongHost.Start());

    struct Case {
        const char* name;
        std::string caFile;
        PlatformSim* server;
        bool ok;
    };
    // "no extra CA" and "stranger CA" fail verification, and "other host name" fails the name
    // check. A relative CA file name is looked up in the program folder, where test-ca.pem is
    // copied below.
    const Case cases[] = {
        {"no extra CA", "", &tls, false},
        {"stranger CA", certs.strangerCaCert.string(), &tls, false},
        {"our CA", certs.caCert.string(), &tls, true},
        {"our CA, other host name", certs.caCert.string(), &wrongHost, false},
        {"CA file relative to the program folder", "test-ca.pem", &tls, true},
    };
    std::filesystem::copy_file(certs.caCert, folders_.Program() / "test-ca.pem");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The services file is rewritten before each case, and the results show that each request
        // follows its current CA setting.
        folders_.WriteServices("[http]\nextra_ca_file=" + c.caFile + "\n");
        std::string response, error;
        bool ok =
            Curl().CurlGetRequest(c.server->Url(Endpoint::CloudToken), "", "", response, error);
        EXPECT_EQ(ok, c.ok) << error;
        if (!c.ok) {
            EXPECT_THAT(error, HasSubstr("curl_easy_perform failure! "));
        }
        auto file = MakeFile("face.jpg", "jpeg");
        ok = Curl().UploadFileByCurlPostRequest(c.server->Url(Endpoint::CloudUpload), "5",
                                                file.string(), "", "", "", response, error);
        EXPECT_EQ(ok, c.ok) << error;
    }
    // Refused handshakes never reach the request handler.
    EXPECT_EQ(wrongHost.Requests().size(), 0u);
    // Only "our CA" and the relative CA file succeed, each sending a GET and an upload: 2 × 2 = 4
    // requests.
    EXPECT_EQ(tls.Requests().size(), 4u);
}

// In a process that has not used the HTTP client yet: leaves an old cookie
// file at `jar`, starts the client and signs on keeping the cookies. 0 when
// the file is gone and stays gone, else 1 with the reasons on stderr.
int StartAndSignOn(const std::filesystem::path& jar, const std::string& signOnUrl) {
    // The stale jar starts with a cookie-file first line; the client must delete it when first
    // started in this process.
    qs::test::NetTestFolders::WriteFile(jar, "# Netscape HTTP Cookie File\nold session");
    CCurlInterface& curl = CCurlInterface::GetInstance();
    std::string failures;
    // The first use here creates the client, and only then is the jar removed; GetCookieFilePath
    // must name this very file.
    if (curl.GetCookieFilePath() != jar.string()) {
        failures += "cookie file path " + curl.GetCookieFilePath() + "\n";
    }
    if (std::filesystem::exists(jar)) {
        failures += "old cookie file kept\n";
    }
    std::string response, error;
    // The seven-argument GET with `true` keeps the sign-on cookies, and "\"result\":1" in the
    // reply marks a successful sign-on.
    if (!curl.CurlGetRequest(signOnUrl, "", "", "a=1;", true, response, error) ||
        response.find("\"result\":1") == std::string::npos) {
        failures += "sign-on failed: " + error + "\n";
    }
    if (std::filesystem::exists(jar)) {
        failures += "cookies written to disk\n";
    }
    // The reasons go to stderr for the test's output; the exit code carries the verdict.
    fputs(failures.c_str(), stderr);
    return failures.empty() ? 0 : 1;
}

TEST_F(CurlInterfaceTest, SignOnCookiesAreNotWrittenToDisk) {
    // The client is made once per process, when it is first used, and only
    // then removes a cookie file an earlier version left behind. gtest runs
    // this test again alone in a new process for the statement below, so the
    // start is seen whatever ran before it in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path jar = folders_.Data() / "ec1info_webexam.tmp";
    const std::string signOnUrl = sim_.Url(Endpoint::SignOn);
    // _Exit ends the child at once with StartAndSignOn's result, skipping static destructors and
    // the rest of the test in the child; the empty matcher accepts any stderr.
    EXPECT_EXIT(std::_Exit(StartAndSignOn(jar, signOnUrl)), testing::ExitedWithCode(0), "");

    // In this process too, whichever data folder the client took, a request
    // that keeps the sign-on cookies writes none of them to a file.
    std::string response, error;
    ASSERT_TRUE(
        Curl().CurlGetRequest(sim_.Url(Endpoint::SignOn), "", "", "a=1;", true, response, error))
        << error;
    EXPECT_THAT(response, HasSubstr("\"result\":1"));
    // GetCookieFilePath names the file the client would use, which must not exist after a
    // cookie-keeping request.
    EXPECT_FALSE(std::filesystem::exists(Curl().GetCookieFilePath()));
    EXPECT_FALSE(std::filesystem::exists(jar));
}

} // namespace
