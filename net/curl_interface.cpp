#include "net/curl_interface.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "net/curl_transfer_setup.h"
#include "net/origin_guard.h"
#include "net/reply_limits.h"
#include "net/secret_redaction.h"
#include "net/url_tools.h"
#include "platform/win/debug_output.h"

#include <curl/curl.h>

#include <strings.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

constexpr const wchar_t* kLogName = L"exam_curl.txt";
constexpr const char* kCookieFileName = "ec1info_webexam.tmp";
constexpr long kConnectTimeoutSeconds = 20;
constexpr long kGetTimeoutSeconds = 20;

enum class RequestKind { Get, GetWithCookie, FileUpload, LogUpload };

struct Request {
    RequestKind kind = RequestKind::Get;
    const char* name = "";
    std::string url;
    std::string header;
    std::string userAgent;
    std::string cookie;
    bool storeCookies = false;
    std::string filePath;
    // The file part's bytes when the caller has them (the file is then not read).
    const std::string* fileBytes = nullptr;
    std::string partName; // "puid" or "enc"
    std::string partValue;
    // Image uploads: fail once connected and the line delivers nothing of the request for
    // lineStall, or the platform has all of it and gives no answer within answerTime. None:
    // no limit but the connect time-out.
    std::optional<std::chrono::milliseconds> lineStall;
    std::chrono::milliseconds answerTime{0};
};

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;
using MimeForm = std::unique_ptr<curl_mime, MimeFree>;

// The platform's replies are small JSON texts; a server that floods must not
// take the client's memory (or its log files) with it.
struct ReplyBuffer {
    std::string body;
    bool tooLarge = false;
};

size_t AppendToBuffer(char* data, size_t size, size_t count, void* target) {
    auto* buffer = static_cast<ReplyBuffer*>(target);
    size_t bytes = size * count;
    if (bytes > qs::net::kMaxServiceReplyBytes - buffer->body.size()) {
        buffer->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    buffer->body.append(data, bytes);
    return bytes;
}

// The uploads ask for libcurl's verbose trace. It goes to the debugger output
// like on the original platform, and only libcurl's own remarks: header and
// body lines would carry cookies and proxy credentials.
int TraceToDebugOutput(CURL*, curl_infotype type, char* data, size_t size, void*) {
    if (type == CURLINFO_TEXT) {
        qs::win::OutputDebugText(std::string(data, size));
    }
    return 0;
}

// Logs carry the url without the values of tokens and passwords.
std::string LogUrl(const std::string& url) {
    return qs::net::RedactSecrets(Utf8ToAnsi(url.c_str()));
}

std::string PathFileName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The type libcurl gives a file part of this name, so that a part sent from
// memory is typed on the wire exactly as the same file read by libcurl.
const char* FilePartType(const std::string& fileName) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {{".gif", "image/gif"},       {".jpg", "image/jpeg"},
                  {".jpeg", "image/jpeg"},     {".png", "image/png"},
                  {".svg", "image/svg+xml"},   {".txt", "text/plain"},
                  {".htm", "text/html"},       {".html", "text/html"},
                  {".pdf", "application/pdf"}, {".xml", "application/xml"}};
    for (const auto& known : kTypes) {
        const size_t length = std::strlen(known.extension);
        if (fileName.size() >= length &&
            strcasecmp(fileName.c_str() + fileName.size() - length, known.extension) == 0) {
            return known.type;
        }
    }
    return "application/octet-stream";
}

bool Perform(const Request& request, std::string& response, std::string& error) {
    qs::net::InitCurlOnce();
    const bool isUpload =
        request.kind == RequestKind::FileUpload || request.kind == RequestKind::LogUpload;

    if (request.url.empty()) {
        error = "url is empty!!!";
        const char* shape =
            request.kind == RequestKind::Get ? "func:%s,\r\nerr:%s\n" : "func:%s,\nerr:%s\n";
        WriteLog(kLogName, FormatString(shape, request.name, error.c_str()));
        return false;
    }

    // The form's file part is named after the file; paths written with
    // backslashes reach the form with forward slashes.
    std::string filePath = request.filePath;
    ReplaceAll(filePath, "\\", "/");
    const std::string fileName = AnsiToUtf8(PathFileName(filePath).c_str());
    filePath = AnsiToUtf8(filePath.c_str());

    // Declared before the handle: libcurl wants the form and the header list
    // released after the handle that uses them.
    MimeForm form;
    HeaderList headers;
    EasyHandle curl(curl_easy_init());
    if (!curl) {
        error = "curl_easy_init failure!!!";
        WriteLog(kLogName, FormatString("func:%s,\nurl:%s,\nerr:%s\n", request.name,
                                        LogUrl(request.url).c_str(), error.c_str()));
        return false;
    }
    CURL* handle = curl.get();

    CURLcode formResult = CURLE_OK;
    if (isUpload) {
        form.reset(curl_mime_init(handle));
        curl_mimepart* file = curl_mime_addpart(form.get());
        curl_mime_name(file, "file");
        if (request.fileBytes != nullptr) {
            formResult = curl_mime_data(file, request.fileBytes->data(), request.fileBytes->size());
            if (formResult == CURLE_OK) {
                formResult = curl_mime_type(file, FilePartType(fileName));
            }
        } else {
            formResult = curl_mime_filedata(file, filePath.c_str());
        }
        curl_mime_filename(file, fileName.c_str());
        curl_mimepart* field = curl_mime_addpart(form.get());
        curl_mime_name(field, request.partName.c_str());
        curl_mime_data(field, request.partValue.c_str(), CURL_ZERO_TERMINATED);
    }

    // The proxy, TLS with the extra CA, the redirect rule, the size limit and the stop hook.
    qs::net::CurlTransferSetup setup(handle, "http,https");
    if (setup.UsesProxy()) {
        WriteLog(kLogName, "use proxy server");
    }

    const bool sendsCookies =
        (request.kind == RequestKind::GetWithCookie || request.kind == RequestKind::FileUpload) &&
        !request.cookie.empty();
    if (sendsCookies && !qs::net::MayCarryCookies(request.url)) {
        error = "curl_easy_perform failure! cookies are not sent over plain http";
        WriteLog(kLogName, FormatString("func:%s,\r\nurl:%s,\r\nerr:%s,\r\ncode:%d", request.name,
                                        LogUrl(request.url).c_str(), error.c_str(), 0));
        return false;
    }

    ReplyBuffer buffer;
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    if (isUpload) {
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, TraceToDebugOutput);
        // A redirect within the origin is followed with the same POST, so the
        // success that counts is the one of a request that carried the file.
        curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    } else {
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToBuffer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &buffer);
    if (!isUpload) {
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (!isUpload) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, kGetTimeoutSeconds);
    } else {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    }
    // A slow line that keeps carrying the image is not cut, nor a platform that takes its time
    // to answer; a line that carries nothing, or a platform that holds the whole request and
    // never answers, is.
    if (request.lineStall) {
        setup.SetUploadLimits(*request.lineStall, request.answerTime);
    }
    if (!request.header.empty()) {
        headers.reset(curl_slist_append(nullptr, request.header.c_str()));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    }
    if (!request.userAgent.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, request.userAgent.c_str());
    }
    // Every request stays with the origin it was addressed to (redirects included).
    const qs::net::OriginGuard originGuard(handle, request.url);
    if (sendsCookies) {
        curl_easy_setopt(handle, CURLOPT_COOKIE, request.cookie.c_str());
    }
    if (request.kind == RequestKind::GetWithCookie && request.storeCookies) {
        // The cookies the server sets stay with this transfer only; they are
        // session secrets and are not written to a file.
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    }

    // A file that cannot be read fails the transfer as libcurl's form would.
    CURLcode code = formResult != CURLE_OK ? formResult : curl_easy_perform(handle);
    if (code != CURLE_OK) {
        std::string reason = Utf8ToAnsi(curl_easy_strerror(code));
        if (!originGuard.Refusal().empty()) {
            reason = originGuard.Refusal();
        } else if (buffer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            reason = FormatString("reply larger than %zu bytes", qs::net::kMaxServiceReplyBytes);
        } else if (setup.EndedBy() == qs::net::UploadProgressRule::Verdict::LineStalled) {
            reason = FormatString("the line carried nothing for %lld ms",
                                  static_cast<long long>(request.lineStall->count()));
        } else if (setup.EndedBy() == qs::net::UploadProgressRule::Verdict::NoAnswer) {
            reason = FormatString("no answer within %lld ms of the whole request",
                                  static_cast<long long>(request.answerTime.count()));
        }
        error = "curl_easy_perform failure! " + reason;
        WriteLog(kLogName,
                 FormatString("func:%s,\r\nurl:%s,\r\nerr:%s,\r\ncode:%d", request.name,
                              LogUrl(request.url).c_str(), error.c_str(), static_cast<int>(code)));
        return false;
    }

    long status = 0;
    code = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        error = FormatString("curl_easy_getinfo failure,code:%d,err:%s", static_cast<int>(code),
                             curl_easy_strerror(code));
        WriteLog(kLogName,
                 FormatString("func:%s,url:%s,\r\nerr:%s\r\ncode:%d", request.name,
                              LogUrl(request.url).c_str(), error.c_str(), static_cast<int>(code)));
        return false;
    }
    if (status != 200) {
        error = FormatString("curl_easy_getinfo status_code:%ld", status);
        WriteLog(kLogName, FormatString("func:%s,url:%s,\nerr:%s\n", request.name,
                                        LogUrl(request.url).c_str(), error.c_str()));
        return false;
    }
    response = std::move(buffer.body);
    return true;
}

} // namespace

CCurlInterface& CCurlInterface::GetInstance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CCurlInterface& instance = *new CCurlInterface;
    return instance;
}

CCurlInterface::CCurlInterface() {
    cookieFilePath_ = WideToAnsi(GetDataFolder()) + kCookieFileName;
    // Earlier versions left session cookies in the temporary folder and in
    // the data folder (which the log package takes along); remove them.
    std::error_code ignored;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ignored);
    if (!ignored) {
        std::filesystem::remove(temp / kCookieFileName, ignored);
        std::filesystem::remove(temp / (std::string(kCookieFileName) + "_tmpex"), ignored);
    }
    std::filesystem::remove(cookieFilePath_, ignored);
    qs::net::InitCurlOnce();
}

bool CCurlInterface::CurlGetRequest(std::string url, std::string header, std::string userAgent,
                                    std::string& response, std::string& error) {
    response.clear();
    error.clear();
    Request request;
    request.kind = RequestKind::Get;
    request.name = "CCurlInterface::CurlGetRequest";
    request.url = std::move(url);
    request.header = std::move(header);
    request.userAgent = std::move(userAgent);
    return Perform(request, response, error);
}

bool CCurlInterface::CurlGetRequest(std::string url, std::string header, std::string userAgent,
                                    std::string cookie, bool storeCookies, std::string& response,
                                    std::string& error) {
    response.clear();
    error.clear();
    Request request;
    request.kind = RequestKind::GetWithCookie;
    request.name = "CCurlInterface::CurlGetRequest";
    request.url = std::move(url);
    request.header = std::move(header);
    request.userAgent = std::move(userAgent);
    request.cookie = std::move(cookie);
    request.storeCookies = storeCookies;
    return Perform(request, response, error);
}

bool CCurlInterface::UploadFileByCurlPostRequest(std::string url, std::string puid,
                                                 std::string filePath, std::string header,
                                                 std::string userAgent, std::string cookie,
                                                 std::string& response, std::string& error) {
    Request request;
    request.kind = RequestKind::FileUpload;
    request.name = "CCurlInterface::UploadFileByCurlPostRequest";
    request.url = std::move(url);
    request.header = std::move(header);
    request.userAgent = std::move(userAgent);
    request.cookie = std::move(cookie);
    request.filePath = std::move(filePath);
    request.partName = "puid";
    request.partValue = std::move(puid);
    request.lineStall = std::chrono::milliseconds(uploadStallMs_.load());
    request.answerTime = std::chrono::milliseconds(uploadAnswerMs_.load());
    return Perform(request, response, error);
}

bool CCurlInterface::UploadBytesByCurlPostRequest(std::string url, std::string puid,
                                                  std::string filePath,
                                                  const std::string& fileBytes, std::string header,
                                                  std::string userAgent, std::string cookie,
                                                  std::string& response, std::string& error) {
    Request request;
    request.kind = RequestKind::FileUpload;
    request.name = "CCurlInterface::UploadBytesByCurlPostRequest";
    request.url = std::move(url);
    request.header = std::move(header);
    request.userAgent = std::move(userAgent);
    request.cookie = std::move(cookie);
    request.filePath = std::move(filePath);
    request.fileBytes = &fileBytes;
    request.partName = "puid";
    request.partValue = std::move(puid);
    request.lineStall = std::chrono::milliseconds(uploadStallMs_.load());
    request.answerTime = std::chrono::milliseconds(uploadAnswerMs_.load());
    return Perform(request, response, error);
}

bool CCurlInterface::UploadLogFileByCurlPostRequest(std::string url, std::string enc,
                                                    std::string filePath, std::string header,
                                                    std::string userAgent, std::string& response,
                                                    std::string& error) {
    Request request;
    request.kind = RequestKind::LogUpload;
    request.name = "CCurlInterface::UploadLogFileByCurlPostRequest";
    request.url = std::move(url);
    request.header = std::move(header);
    request.userAgent = std::move(userAgent);
    request.filePath = std::move(filePath);
    request.partName = "enc";
    request.partValue = std::move(enc);
    return Perform(request, response, error);
}
