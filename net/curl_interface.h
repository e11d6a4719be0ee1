#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// The HTTP client of the platform service calls. Four blocking requests, each
// on the caller's thread with its own libcurl handle and response buffer;
// any number may run at once on different threads. A request succeeds only
// when the transfer completes with status 200 (after redirects); otherwise it
// returns an error text and writes one line to "exam_curl.txt".
//
// Certificates and host names are verified (the system's CA store, plus the
// extra CA file that "services.ini" may name). The proxy is used when
// UseProxyFlag is set and DirectConnectFlag is clear. A transfer on a thread
// that holds a ScopedTransferStop ends soon after its stop request.
class CCurlInterface {
public:
    static CCurlInterface& GetInstance();

    // GET without cookies (20 s to connect, 20 s in all).
    bool CurlGetRequest(std::string url, std::string header, std::string userAgent,
                        std::string& response, std::string& error);

    // GET with a cookie text. With storeCookies the cookies the server sets
    // are kept by the transfer (redirects within the request see them); they
    // are not written to disk.
    bool CurlGetRequest(std::string url, std::string header, std::string userAgent,
                        std::string cookie, bool storeCookies, std::string& response,
                        std::string& error);

    // Multipart POST of the parts "file" (the file's bytes under its own
    // name) and "puid" (20 s to connect). No limit in all, so a slow line
    // still gets its photo through and a busy platform may take its time to
    // answer. Only a line that delivers nothing of the request for the stall
    // time, or a platform that has the whole request and gives no answer
    // within the answer time (one that took it in and hangs), ends it with a
    // failure.
    bool UploadFileByCurlPostRequest(std::string url, std::string puid, std::string filePath,
                                     std::string header, std::string userAgent, std::string cookie,
                                     std::string& response, std::string& error);

    // The same form with the file part's bytes given by the caller: the part
    // is named (and typed) after filePath's file as above, but the file is
    // not read, so what goes out is exactly the bytes the caller checked.
    bool UploadBytesByCurlPostRequest(std::string url, std::string puid, std::string filePath,
                                      const std::string& fileBytes, std::string header,
                                      std::string userAgent, std::string cookie,
                                      std::string& response, std::string& error);

    // Multipart POST of the parts "file" and "enc" (the log package).
    bool UploadLogFileByCurlPostRequest(std::string url, std::string enc, std::string filePath,
                                        std::string header, std::string userAgent,
                                        std::string& response, std::string& error);

    // Data folder + "ec1info_webexam.tmp": where earlier versions kept the
    // sign-on cookies. The file is removed when the instance is created.
    const std::string& GetCookieFilePath() const { return cookieFilePath_; }

    // The image uploads' limits. The stall time: how long the line may
    // deliver nothing of a request still on its way (the bytes the socket
    // holds unacknowledged do not drain) before it counts as gone; as long as
    // a connection may take to open. The answer time: how long a platform
    // that has the whole request may take to answer; three times the slowest
    // answer a busy platform was seen to give (15 s), above the half minute
    // that front gateways commonly allow their back ends (so a gateway's own
    // failure answer is heard rather than cut short), and below the minute
    // after which the next snapshot or capture stops one still running, so a
    // hung upload ends, and its image waits for its resend, before that.
    // Tests that need other limits set them.
    static constexpr std::chrono::milliseconds kDefaultUploadStallTime{20000};
    static constexpr std::chrono::milliseconds kDefaultUploadAnswerTime{45000};
    void SetUploadStallTime(std::chrono::milliseconds stall) { uploadStallMs_ = stall.count(); }
    void SetUploadAnswerTime(std::chrono::milliseconds answer) { uploadAnswerMs_ = answer.count(); }

private:
    CCurlInterface();

    std::string cookieFilePath_;
    std::atomic<int64_t> uploadStallMs_{kDefaultUploadStallTime.count()};
    std::atomic<int64_t> uploadAnswerMs_{kDefaultUploadAnswerTime.count()};
};
