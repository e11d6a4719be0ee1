/*
 * Wraps the exam client's calls to its web services (sign-on details, cloud-disk tokens,
 * face-image uploads, the login address, log-package upload and the mirror cloud domain) behind
 * one shared CServicesApi object. Most calls follow one path: take the current cookie snapshot,
 * build the address from a configured or mirror origin, send the request through the shared
 * CCurlInterface, read the reply with CJsonHelper, and write a redacted line to exam_services.txt
 * on any failure. The token and upload calls share their checks and reply handling in RequestToken
 * and UploadImage. A reader that refuses a reply without a message gets a reason from
 * ExplainRefusal, and cookies go out only to addresses that pass CookieFor.
 */
#include "net/services_api.h"

#include "foundation/json_helper.h"
#include "foundation/log_writer.h"
#include "foundation/md5.h"
#include "foundation/public_function.h"
#include "foundation/server_conf.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "net/cookie_source.h"
#include "net/curl_interface.h"
#include "net/net_settings.h"
#include "net/reply_limits.h"
#include "net/secret_redaction.h"
#include "net/url_tools.h"

#include <rapidjson/document.h>

namespace {

constexpr const wchar_t* kLogName = L"exam_services.txt";

constexpr const char* kSignOnPath = "/apis/login/userLogin4Uname.do";
constexpr const char* kTokenPath = "/api/token/uservalid";
// The path ends in "_token=", so callers append the percent-encoded token directly after it.
constexpr const char* kUploadPath = "/upload?uploadtype=examkeeper&_token=";
// Ends in "fid=": GetNewLoginUrl appends the percent-encoded school id.
constexpr const char* kLoginUrlPath = "/cflogin/kskhdunit?fid=";
constexpr const char* kLogUploadPath = "/qsdatas/api/examlog/upload";
constexpr const char* kMirrorManagerPath = "/api/unitInfo";

constexpr const wchar_t* kEmptyMirrorDomain = L"镜像域名信息为空";
constexpr const wchar_t* kInvalidPuid = L"puid is invalid number";
constexpr const wchar_t* kEmptyCookie = L"cookie is empty";
constexpr const wchar_t* kTokenFailure = L"Get cloud token failure!";
constexpr const wchar_t* kObjectIdFailure = L"Get objectId failure!";
constexpr const wchar_t* kLoginUrlEmpty = L"user login url is empty";
constexpr const wchar_t* kCloudDomainFailure = L"Get cloud domain failure!";

// Log fields: urls and reply bodies lose their secrets (tokens, the IM
// password of the sign-on reply) before they are written.
std::string LogUrl(const std::string& url) {
    return qs::net::RedactSecrets(url);
}
std::string LogJson(const std::string& body) {
    // The reply arrives as UTF-8 and is converted to ANSI before redaction, so the secret patterns
    // are matched on the text that reaches the log.
    return qs::net::LogPrefix(qs::net::RedactSecrets(Utf8ToAnsi(body.c_str())));
}

// A reader that refuses a reply without the server's own message leaves the
// error empty; the caller still learns what was wrong with the reply.
void ExplainRefusal(const std::string& body, const char* successKey, std::wstring& error) {
    // A reason already given by the reader is kept; only an empty error is filled in here.
    if (!error.empty()) {
        return;
    }
    // The body is parsed again here only to tell the three cases apart: not an object, no success
    // member, or a success member with no message beside it.
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    if (document.HasParseError() || !document.IsObject()) {
        error = L"reply is not a JSON object";
    } else if (!document.HasMember(successKey)) {
        error = AnsiToWide(FormatString("reply has no \"%s\"", successKey).c_str());
    } else {
        error = AnsiToWide(
            FormatString("reply reports failure (\"%s\") without a message", successKey).c_str());
    }
}
// Every line is cleared of secrets as a whole: the error texts carry the replies' own messages,
// which a server can fill with anything.
void WriteServicesLog(const std::string& line) {
    // The whole line is redacted, so the logging helpers below need not redact their error texts
    // themselves.
    WriteLog(kLogName, qs::net::RedactSecrets(line));
}

std::string LogError(const std::wstring& error) {
    // No redaction here, because every line built from this text passes through WriteServicesLog.
    return WideToAnsi(error.c_str());
}

void LogFunctionError(const char* name, const std::wstring& error) {
    WriteServicesLog(FormatString("fun:[%s],err:[%s]\n", name, LogError(error).c_str()));
}

void LogUrlError(const char* name, const std::string& url, const std::wstring& error) {
    WriteServicesLog(FormatString("fun:[%s],url:[%s],err:[%s]\n", name, LogUrl(url).c_str(),
                                  LogError(error).c_str()));
}

void LogNumberUrlError(const char* name, const char* field, int32_t number, const std::string& url,
                       const std::wstring& error) {
    WriteServicesLog(FormatString("fun:[%s],%s:[%d],url:[%s],err:[%s]\n", name, field, number,
                                  LogUrl(url).c_str(), LogError(error).c_str()));
}

void LogReplyError(const char* name, int32_t puid, const std::string& url, const std::string& body,
                   const std::string& error) {
    WriteServicesLog(FormatString("fun:[%s],puid:[%d],url:[%s],json:[%s],err:[%s]\n", name, puid,
                                  LogUrl(url).c_str(), LogJson(body).c_str(), error.c_str()));
}

// The prefix of a service: the mirror site's address in mirror mode, else
// the configured origin.
std::string DomainOrigin(const std::string& origin) {
    // Mirror mode is read on each call, so switching it changes the very next request's address.
    return CPublicFunction::IsMirrorEnabled() ? CPublicFunction::GetMirrorDomainUrl() : origin;
}
std::string PanOrigin(const std::string& origin) {
    return CPublicFunction::IsMirrorEnabled() ? CPublicFunction::GetMirrorPanUrl() : origin;
}

// Pairs a call's log name with the reply reader it needs.
struct UploadCall {
    const char* name;
    bool dataObjectId; // the reply holds "data"."objectId"
};

} // namespace

CServicesApi& CServicesApi::GetInstance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CServicesApi& instance = *new CServicesApi;
    return instance;
}

CServicesApi::CServicesApi()
    : headerLine_("Content-Type: application/x-www-form-urlencoded"), userAgent_(BuildUserAgent()) {
}

std::string CServicesApi::BuildCookieTexts() {
    // Each cookie becomes "name=value;" with no space, so cookies a=1 and b=2 give "a=1;b=2;". An
    // empty snapshot yields an empty string, which the callers refuse as kEmptyCookie.
    std::string text;
    for (const auto& cookie : qs::net::ReadCookieSnapshot()) {
        text += FormatString("%s=%s;", cookie.name.c_str(), cookie.value.c_str());
    }
    return text;
}

std::string CServicesApi::BuildLogUploadSignature() {
    // The signature changes once a day: the hashed text is the date as zero-padded year-month-day
    // (month 3 gives "03") followed by the signing key, and the result is an MD5 hex digest.
    Utc8Time date = ConvertMsToUtc8(GetCurrentTimeMs());
    return CMd5::MD5Hex(FormatString("%04d-%02d-%02d%s", date.year, date.month, date.day,
                                     qs::net::GetLogUploadSigningKey().c_str()));
}

std::string CServicesApi::BuildMirrorManagerSignature(const std::string& schoolId) {
    Utc8Time date = ConvertMsToUtc8(GetCurrentTimeMs());
    // Same daily scheme as the log-upload signature, with the school id placed in front of the
    // date, so each school gets its own value.
    return CMd5::MD5Hex(FormatString("%s%04d-%02d-%02d%s", schoolId.c_str(), date.year, date.month,
                                     date.day, qs::net::GetMirrorManagerSigningKey().c_str()));
}

std::string CServicesApi::CookieFor(const std::string& url, const std::string& cookie) {
    // The snapshot is sent only when the address's origin is one of the cookie origins and
    // MayCarryCookies accepts it; any other address gets an empty cookie string.
    return qs::net::UrlOriginIsOneOf(url, qs::net::GetCookieOrigins()) &&
                   qs::net::MayCarryCookies(url)
               ? cookie
               : std::string();
}

bool CServicesApi::GetLoginUserInfoForEasemob2(LoginUserDetail& detail, ReplyStatus& status,
                                               std::wstring& error) {
    const char* name = "CServicesApi::GetLoginUserInfoForEasemob2";
    const std::string cookie = BuildCookieTexts();
    const std::string url = DomainOrigin(qs::net::GetServiceOrigins().signOn) + kSignOnPath;
    // The check is made on the full snapshot, not on what CookieFor lets through, so an address
    // outside the cookie origins still gets the request, only without cookies.
    if (cookie.empty()) {
        error = kEmptyCookie;
        LogUrlError(name, url, error);
        return false;
    }
    std::string body, curlError;
    if (!CCurlInterface::GetInstance().CurlGetRequest(
            url, headerLine_, userAgent_, CookieFor(url, cookie), true, body, curlError)) {
        error = AnsiToWide(curlError.c_str());
        LogUrlError(name, url, error);
        return false;
    }
    // Captures by reference, so each call logs the error as it stands at that moment, after
    // ExplainRefusal or the missing-field check has set it.
    auto logReply = [&] {
        WriteServicesLog(FormatString("fun:[%s],url:[%s],json:[%s],err:[%s]\n", name,
                                      LogUrl(url).c_str(), LogJson(body).c_str(),
                                      LogError(error).c_str()));
    };
    // A reader failure means the reply could not be read as sign-on data; status may then hold
    // anything, so it is not consulted.
    if (!CJsonHelper::Instance().ReadLoginUserInfo(body, detail, status, error)) {
        ExplainRefusal(body, "result", error);
        logReply();
        return false;
    }
    if (!status.success) {
        // The server's own message becomes the error; ExplainRefusal adds a reason only when that
        // message is empty.
        error = status.message;
        ExplainRefusal(body, "result", error);
        logReply();
        return false;
    }
    // A signed-in user without a number, or (where the IM channel is used)
    // without an IM account, is no sign-on the rest of the program can use.
    const wchar_t* missing = nullptr;
    // A puid of zero or below counts as missing, matching the puid < 1 checks of the token and
    // upload calls.
    if (detail.puid < 1) {
        missing = L"sign-on reply has no puid";
    } else if (!CPublicFunction::IsMirrorEnabled() &&
               (detail.imUserId.empty() || detail.imPassword.empty())) {
        missing = L"sign-on reply has no IM account";
    }
    if (missing != nullptr) {
        // Success is cleared so a caller that checks only status still sees the refusal, even
        // though the server reported success.
        status.success = false;
        error = missing;
        logReply();
        return false;
    }
    return true;
}

namespace {

// The token calls share everything but the address.
bool RequestToken(const char* name, int32_t puid, const std::string& url, const std::string& cookie,
                  const std::string& cookieToSend, const std::string& header,
                  const std::string& agent, std::string& token, std::wstring& error) {
    // Input checks come before any network traffic, and neither failure logs a puid field, only
    // the address.
    if (puid < 1) {
        error = kInvalidPuid;
        LogUrlError(name, url, error);
        return false;
    }
    if (cookie.empty()) {
        error = kEmptyCookie;
        LogUrlError(name, url, error);
        return false;
    }
    std::string body, curlError;
    if (!CCurlInterface::GetInstance().CurlGetRequest(url, header, agent, cookieToSend, false, body,
                                                      curlError)) {
        error = AnsiToWide(curlError.c_str());
        LogNumberUrlError(name, "puid", puid, url, error);
        return false;
    }
    std::string value;
    if (!CJsonHelper::Instance().ReadToken(body, value, error)) {
        ExplainRefusal(body, "result", error);
        LogReplyError(name, puid, url, body, LogError(error));
        return false;
    }
    // A reply that reads cleanly but has an empty token is refused as well. The log line gets a
    // fixed reason, while the caller gets kTokenFailure.
    if (value.empty()) {
        error = kTokenFailure;
        LogReplyError(name, puid, url, body, "cloud token is empty");
        return false;
    }
    // The output is written only on success, so a failed call leaves the caller's token unchanged.
    token = value;
    return true;
}

} // namespace

bool CServicesApi::GetCloudToken(int32_t puid, std::string& token, std::wstring& error) {
    const std::string cookie = BuildCookieTexts();
    const std::string url = PanOrigin(qs::net::GetServiceOrigins().cloudDisk) + kTokenPath;
    return RequestToken("CServicesApi::GetCloudToken", puid, url, cookie, CookieFor(url, cookie),
                        headerLine_, userAgent_, token, error);
}

bool CServicesApi::GetMirrorCloudToken(int32_t puid, std::string mirrorCloudDomain,
                                       std::string& token, std::wstring& error) {
    const char* name = "CServicesApi::GetMirrorCloudToken";
    const std::string cookie = BuildCookieTexts();
    // The address is built before the empty check only so it can be logged. With an empty domain
    // it would be a bare path, and no request is sent.
    const std::string url = mirrorCloudDomain + kTokenPath;
    if (mirrorCloudDomain.empty()) {
        error = kEmptyMirrorDomain;
        LogFunctionError(name, error);
        return false;
    }
    return RequestToken(name, puid, url, cookie, CookieFor(url, cookie), headerLine_, userAgent_,
                        token, error);
}

namespace {

bool UploadImage(const char* name, bool dataObjectId, int32_t puid, const std::string& url,
                 const std::string& cookie, const std::string& cookieToSend,
                 const std::string& imagePath, const std::string* imageBytes,
                 const std::string& agent, std::string& objectId, std::wstring& error) {
    // Same validation order as RequestToken: puid, then cookie, then the request.
    if (puid < 1) {
        error = kInvalidPuid;
        LogUrlError(name, url, error);
        return false;
    }
    if (cookie.empty()) {
        error = kEmptyCookie;
        LogUrlError(name, url, error);
        return false;
    }
    std::string body, curlError;
    CCurlInterface& curl = CCurlInterface::GetInstance();
    // Non-null bytes are uploaded from memory, otherwise the file at imagePath is read; imagePath
    // goes to both calls, and the puid is sent as its decimal text.
    const bool sent =
        imageBytes != nullptr
            ? curl.UploadBytesByCurlPostRequest(url, std::to_string(puid), imagePath, *imageBytes,
                                                "", agent, cookieToSend, body, curlError)
            : curl.UploadFileByCurlPostRequest(url, std::to_string(puid), imagePath, "", agent,
                                               cookieToSend, body, curlError);
    if (!sent) {
        error = AnsiToWide(curlError.c_str());
        LogNumberUrlError(name, "puid", puid, url, error);
        return false;
    }
    std::string value;
    // Cloud-disk uploads carry objectId at the top level, while UploadFaceImage's service nests it
    // under data; dataObjectId picks the matching reader.
    bool read = dataObjectId ? CJsonHelper::Instance().ReadDataObjectId(body, value, error)
                             : CJsonHelper::Instance().ReadObjectId(body, value, error);
    if (!read) {
        ExplainRefusal(body, "result", error);
        LogReplyError(name, puid, url, body, LogError(error));
        return false;
    }
    if (value.empty()) {
        error = kObjectIdFailure;
        LogReplyError(name, puid, url, body, "objectId is empty");
        return false;
    }
    // As with the token, objectId is assigned only after every check passes.
    objectId = value;
    return true;
}

} // namespace

bool CServicesApi::UploadFaceImageInfo(int32_t puid, std::string token, std::string imagePath,
                                       std::string& objectId, std::wstring& error) {
    // A null pointer selects the file upload path in UploadImage.
    return UploadCloud(puid, token, imagePath, nullptr, objectId, error);
}

bool CServicesApi::UploadFaceImageInfo(int32_t puid, std::string token, std::string imagePath,
                                       const std::string& imageBytes, std::string& objectId,
                                       std::wstring& error) {
    // The bytes are passed by address and must stay alive only for this synchronous call.
    return UploadCloud(puid, token, imagePath, &imageBytes, objectId, error);
}

bool CServicesApi::UploadCloud(int32_t puid, const std::string& token, const std::string& imagePath,
                               const std::string* imageBytes, std::string& objectId,
                               std::wstring& error) {
    const std::string cookie = BuildCookieTexts();
    // The token is percent-encoded because it becomes a query value after "_token=". Both
    // overloads log under the UploadFaceImageInfo name.
    const std::string url = PanOrigin(qs::net::GetServiceOrigins().cloudDisk) + kUploadPath +
                            qs::net::PercentEncode(token);
    return UploadImage("CServicesApi::UploadFaceImageInfo", false, puid, url, cookie,
                       CookieFor(url, cookie), imagePath, imageBytes, userAgent_, objectId, error);
}

bool CServicesApi::UploadFaceImageInfoFromMirror(int32_t puid, std::string mirrorCloudDomain,
                                                 std::string token, std::string imagePath,
                                                 std::string& objectId, std::wstring& error) {
    return UploadMirror(puid, mirrorCloudDomain, token, imagePath, nullptr, objectId, error);
}

bool CServicesApi::UploadFaceImageInfoFromMirror(int32_t puid, std::string mirrorCloudDomain,
                                                 std::string token, std::string imagePath,
                                                 const std::string& imageBytes,
                                                 std::string& objectId, std::wstring& error) {
    return UploadMirror(puid, mirrorCloudDomain, token, imagePath, &imageBytes, objectId, error);
}

bool CServicesApi::UploadMirror(int32_t puid, const std::string& mirrorCloudDomain,
                                const std::string& token, const std::string& imagePath,
                                const std::string* imageBytes, std::string& objectId,
                                std::wstring& error) {
    const char* name = "CServicesApi::UploadFaceImageInfoFromMirror";
    const std::string cookie = BuildCookieTexts();
    // A mirror domain is used as given, with no PanOrigin switch, since the caller already chose
    // the mirror.
    const std::string url = mirrorCloudDomain + kUploadPath + qs::net::PercentEncode(token);
    if (mirrorCloudDomain.empty()) {
        error = kEmptyMirrorDomain;
        LogFunctionError(name, error);
        return false;
    }
    return UploadImage(name, false, puid, url, cookie, CookieFor(url, cookie), imagePath,
                       imageBytes, userAgent_, objectId, error);
}

bool CServicesApi::UploadFaceImage(int32_t puid, std::string uploadUrl, std::string imagePath,
                                   std::string& objectId, std::wstring& error) {
    const std::string cookie = BuildCookieTexts();
    // The upload address comes whole from the caller, so cookies are attached only if it passes
    // CookieFor; the reply is read with the data.objectId reader.
    return UploadImage("CServicesApi::UploadFaceImage", true, puid, uploadUrl, cookie,
                       CookieFor(uploadUrl, cookie), imagePath, nullptr, userAgent_, objectId,
                       error);
}

bool CServicesApi::UploadFaceImage(int32_t puid, std::string uploadUrl, std::string imagePath,
                                   const std::string& imageBytes, std::string& objectId,
                                   std::wstring& error) {
    const std::string cookie = BuildCookieTexts();
    // Same as the file overload except that the image is sent from memory.
    return UploadImage("CServicesApi::UploadFaceImage", true, puid, uploadUrl, cookie,
                       CookieFor(uploadUrl, cookie), imagePath, &imageBytes, userAgent_, objectId,
                       error);
}

bool CServicesApi::GetNewLoginUrl(std::wstring schoolId, std::wstring& loginUrl,
                                  std::wstring& error) {
    const char* name = "CServicesApi::GetNewLoginUrl";
    // No cookie is sent to this service. The school id is converted to ANSI and percent-encoded
    // before it is appended after "fid=".
    const std::string url = DomainOrigin(qs::net::GetServiceOrigins().examPlatform) +
                            kLoginUrlPath + qs::net::PercentEncode(WideToAnsi(schoolId.c_str()));
    std::string body, curlError;
    if (!CCurlInterface::GetInstance().CurlGetRequest(url, headerLine_, userAgent_, body,
                                                      curlError)) {
        error = AnsiToWide(curlError.c_str());
        // -1 fills the number field, because this call has no user number to log.
        LogNumberUrlError(name, "uid", -1, url, error);
        return false;
    }
    std::wstring value;
    // The login address is carried in the reply's message field, and this service's success member
    // is "status" rather than "result".
    if (!CJsonHelper::Instance().ReadMsg(body, value, error)) {
        ExplainRefusal(body, "status", error);
        LogReplyError(name, -1, url, body, LogError(error));
        return false;
    }
    if (value.empty()) {
        error = kLoginUrlEmpty;
        LogReplyError(name, -1, url, body, "user login url is empty");
        return false;
    }
    loginUrl = value;
    return true;
}

bool CServicesApi::UploadLogFile(int32_t puid, std::wstring zipPath, std::wstring& error) {
    const char* name = "CServicesApi::UploadLogFile";
    // The log service always uses its configured origin, whatever the mirror mode, and no cookies
    // are sent. The daily signature stands in for them.
    const std::string url = qs::net::GetServiceOrigins().logService + kLogUploadPath;
    std::string body, curlError;
    if (!CCurlInterface::GetInstance().UploadLogFileByCurlPostRequest(
            url, BuildLogUploadSignature(), WideToAnsi(zipPath.c_str()), "", userAgent_, body,
            curlError)) {
        error = AnsiToWide(curlError.c_str());
        LogNumberUrlError(name, "puid", puid, url, error);
        return false;
    }
    if (!CJsonHelper::Instance().ReadLogUploadResult(body, error)) {
        // This service reports success under "re".
        ExplainRefusal(body, "re", error);
        LogReplyError(name, puid, url, body, LogError(error));
        return false;
    }
    // The reader may leave the service's message in error even when it accepts the package, so it
    // is cleared to keep a successful call's error empty.
    error.clear(); // the service's message of an accepted package is no error
    return true;
}

bool CServicesApi::GetPanMirrorUrl(std::wstring schoolId, std::string& mirrorCloudDomain,
                                   std::wstring& error) {
    const char* name = "CServicesApi::GetPanMirrorUrl";
    const std::string fid = WideToAnsi(schoolId.c_str());
    // In mirror mode the manager path is asked of the mirror domain itself, otherwise of the
    // configured mirror-manager origin.
    const std::string origin =
        CPublicFunction::IsMirrorEnabled()
            ? CPublicFunction::GetMirrorDomainUrl() + kMirrorManagerPath
            : qs::net::GetServiceOrigins().mirrorManager + kMirrorManagerPath;
    // The signature is built from the unencoded id while the query carries the encoded one. The
    // address passes through LogUrl wherever it is logged.
    const std::string url =
        FormatString("%s?fid=%s&enc=%s", origin.c_str(), qs::net::PercentEncode(fid).c_str(),
                     BuildMirrorManagerSignature(fid).c_str());
    std::string body, curlError;
    if (!CCurlInterface::GetInstance().CurlGetRequest(url, headerLine_, userAgent_, body,
                                                      curlError)) {
        error = AnsiToWide(curlError.c_str());
        LogNumberUrlError(name, "uid", -1, url, error);
        return false;
    }
    std::string value;
    if (!CJsonHelper::Instance().ReadCloudDomain(body, value, error)) {
        ExplainRefusal(body, "result", error);
        LogReplyError(name, -1, url, body, LogError(error));
        return false;
    }
    if (value.empty()) {
        error = kCloudDomainFailure;
        LogReplyError(name, -1, url, body, "cloud domain is empty");
        return false;
    }
    // The session cookies follow the cloud domain, so a reply may only name
    // one of the platform's own origins.
    if (!qs::net::UrlOriginIsOneOf(value, qs::net::GetCookieOrigins())) {
        error = AnsiToWide(
            FormatString("cloud domain is not a platform host: %s", LogUrl(value).c_str()).c_str());
        LogReplyError(name, -1, url, body, LogError(error));
        return false;
    }
    // Only a domain that passed the origin check is handed back for the mirror token and upload
    // calls to use.
    mirrorCloudDomain = value;
    return true;
}
