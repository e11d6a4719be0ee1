#include "net/update_server_interface.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "net/net_settings.h"
#include "net/curl_transfer_setup.h"
#include "net/origin_guard.h"
#include "net/reply_limits.h"
#include "net/secret_redaction.h"
#include "net/url_tools.h"
#include "net/version_resource.h"
#include "platform/json/json_nesting.h"
#include "qs_version.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace {

constexpr const wchar_t* kLogName = L"updateInfo.txt";
constexpr const char* kCurlGetName = "CUpdateServerInterface::CurlGetRequest";
constexpr const char* kCheckName = "CUpdateServerInterface::CheckUpdate";
constexpr const char* kApkInfoPath = "/apis/apk/apkInfos.jspx?apkid=QuillSenExamClientPc";
constexpr const char* kUserAgent = "quillsen_exam";
// The file version the client reports when its version table has none: the
// program's own version, as the build sets it.
constexpr const wchar_t* kFallbackFileVersion = QS_VERSION_WTEXT;
constexpr long kConnectTimeoutSeconds = 20;
constexpr long kTimeoutSeconds = 20;
constexpr int kVersionParts = 4;
// Real replies nest a few levels; deeper texts are refused before RapidJSON's
// recursive parser and destructor could exhaust the stack.
constexpr int kMaxNestingDepth = 64;

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The record is a small JSON text: a flood ends the transfer (write error).
size_t AppendToResponse(char* data, size_t size, size_t count, void* response) {
    const size_t bytes = size * count;
    auto* text = static_cast<std::string*>(response);
    if (bytes > qs::net::kMaxServiceReplyBytes - text->size()) {
        return 0;
    }
    text->append(data, bytes);
    return bytes;
}

std::string LogUrl(const std::string& url) {
    return qs::net::RedactSecrets(Utf8ToAnsi(url));
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) {
        return nullptr;
    }
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A number read as a 32-bit integer. Fractions and numbers beyond 32 bits
// count as a member of another kind and leave the field as it was.
void ReadInt(const rapidjson::Value& object, const char* name, int32_t& field) {
    const rapidjson::Value* member = Member(object, name);
    if (member != nullptr && member->IsInt()) {
        field = member->GetInt();
    }
}

void ReadText(const rapidjson::Value& object, const char* name, std::wstring& field) {
    const rapidjson::Value* member = Member(object, name);
    if (member != nullptr && member->IsString()) {
        field = Utf8ToWide(std::string(member->GetString(), member->GetStringLength()));
    }
}

bool IsAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

bool IsAsciiAlnum(wchar_t c) {
    return IsAsciiDigit(c) || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

} // namespace

// The updater receives name, version and download address joined by "|" in one parameter text
// and acts on them: each must be what it says and nothing a program could read as an option, a
// second line or a command.
bool CUpdateServerInterface::IsPlainUpdateName(const std::wstring& name) {
    if (name.empty()) {
        return true;
    }
    if (name.size() > 64 || name.front() == L'-' || name.front() == L'.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](wchar_t c) {
        return IsAsciiAlnum(c) || c == L'.' || c == L'_' || c == L'-';
    });
}

bool CUpdateServerInterface::IsDottedVersion(const std::wstring& version) {
    if (version.empty()) {
        return true;
    }
    int parts = 0;
    size_t start = 0;
    while (start <= version.size()) {
        size_t dot = version.find(L'.', start);
        if (dot == std::wstring::npos) {
            dot = version.size();
        }
        const size_t length = dot - start;
        if (length == 0 || length > 9 || ++parts > kVersionParts ||
            !std::all_of(version.begin() + static_cast<std::ptrdiff_t>(start),
                         version.begin() + static_cast<std::ptrdiff_t>(dot), IsAsciiDigit)) {
            return false;
        }
        start = dot + 1;
    }
    return true;
}

bool CUpdateServerInterface::IsHttpsDownloadAddress(const std::wstring& url,
                                                    const std::string& updateOrigin) {
    if (url.empty()) {
        return true;
    }
    // Letters, digits and the marks an address needs; no quote, "|", "$", backtick or blank.
    const bool plain = std::all_of(url.begin(), url.end(), [](wchar_t c) {
        return IsAsciiAlnum(c) ||
               std::wstring_view(L"-._~:/?#[]@!&()*+,;=%").find(c) != std::wstring_view::npos;
    });
    if (!plain) {
        return false;
    }
    const std::optional<qs::net::UrlOrigin> origin = qs::net::ParseUrlOrigin(WideToUtf8(url));
    if (!origin || origin->scheme != "https") {
        return false;
    }
    return updateOrigin.empty() || qs::net::ParseUrlOrigin(updateOrigin) == origin;
}

bool CUpdateServerInterface::IsSafeForUpdater(const std::wstring& name, const std::wstring& version,
                                              const std::wstring& downloadUrl,
                                              const std::string& updateOrigin) {
    return !name.empty() && !version.empty() && !downloadUrl.empty() && !updateOrigin.empty() &&
           IsPlainUpdateName(name) && IsDottedVersion(version) &&
           IsHttpsDownloadAddress(downloadUrl, updateOrigin);
}

namespace {

// The value of a version part: its leading decimal digits without leading
// zeros, compared as digit strings so a long run cannot overflow.
std::wstring_view PartDigits(std::wstring_view part) {
    size_t end = 0;
    while (end < part.size() && part[end] >= L'0' && part[end] <= L'9') {
        ++end;
    }
    std::wstring_view digits = part.substr(0, end);
    while (!digits.empty() && digits.front() == L'0') {
        digits.remove_prefix(1);
    }
    return digits;
}

int CompareDigits(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return a.size() > b.size() ? 1 : -1;
    }
    const int order = a.compare(b);
    return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

// Takes the text up to the first "." and leaves what follows it; a text
// without "." is taken whole and then counts as used up.
std::wstring_view TakePart(std::wstring_view& text) {
    const size_t dot = text.find(L'.');
    std::wstring_view part = text.substr(0, dot);
    text = dot == std::wstring_view::npos ? std::wstring_view() : text.substr(dot + 1);
    return part;
}

} // namespace

CUpdateServerInterface& CUpdateServerInterface::GetInstance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CUpdateServerInterface& instance = *new CUpdateServerInterface;
    return instance;
}

CUpdateServerInterface::CUpdateServerInterface() {
    const std::wstring dataFolder = GetDataFolder();
    settingsPath_ = dataFolder + L"UpdateSetting.ini";
    updateFolder_ = dataFolder + L"Update/";
    productName_ = qs::net::ReadProgramVersionText(L"ProductName");
    fileVersion_ = qs::net::ReadProgramVersionText(L"FileVersion");
    if (fileVersion_.empty()) {
        fileVersion_ = kFallbackFileVersion;
    }
}

bool CUpdateServerInterface::CheckUpdate() {
    updateAvailable_ = false;
    {
        std::lock_guard lock(recordMutex_);
        record_.Reset();
    }

    // The record decides which package the updater downloads and runs, so
    // it is only taken from the configured service over verified HTTPS.
    const std::string origin = qs::net::GetServiceOrigins().appInfo;
    const std::string url = origin + kApkInfoPath;
    if (origin.rfind("https://", 0) != 0) {
        WriteLog(kLogName,
                 FormatString("func:[%s],url:[%s],err:[%s]", kCheckName, LogUrl(url).c_str(),
                              "the update service is not an https address"));
        return false;
    }

    ApkInfo record;
    std::wstring error;
    if (!RequestApkInfo(url, record, error)) {
        return false;
    }
    if (!IsHttpsDownloadAddress(record.downloadurl, origin)) {
        WriteLog(kLogName,
                 FormatString("func:[%s],url:[%s],err:[%s]", kCheckName, LogUrl(url).c_str(),
                              "the download address is not on the update service"));
        return false;
    }
    const bool newer = CompareVersion(record.version, fileVersion_) > 0;
    {
        std::lock_guard lock(recordMutex_);
        record_ = record;
    }
    updateAvailable_ = newer;
    return newer;
}

ApkInfo CUpdateServerInterface::GetApkInfo() const {
    std::lock_guard lock(recordMutex_);
    return record_;
}

int CUpdateServerInterface::CompareVersion(std::wstring candidate, std::wstring current) {
    if (current.empty()) {
        return 1;
    }
    std::wstring_view candidateRest = candidate;
    std::wstring_view currentRest = current;
    for (int i = 0; i < kVersionParts; ++i) {
        const int order =
            CompareDigits(PartDigits(TakePart(candidateRest)), PartDigits(TakePart(currentRest)));
        if (order != 0) {
            return order;
        }
    }
    return 0;
}

bool CUpdateServerInterface::RequestApkInfo(std::string url, ApkInfo& record, std::wstring& error) {
    std::string response;
    std::string getError;
    if (!CurlGetRequest(url, std::string(), kUserAgent, response, getError)) {
        error = AnsiToWide(getError);
        return false;
    }
    return ReadApkInfoReply(std::move(response), record, error);
}

bool CUpdateServerInterface::ReadReplyStatus(std::string body, rapidjson::Document& document,
                                             bool& accepted, std::wstring& error) {
    accepted = false;
    error.clear();
    try {
        if (body.empty() || qs::json::NestsDeeperThan(body, kMaxNestingDepth)) {
            return false;
        }
        document.Parse(body.data(), body.size());
        if (document.HasParseError() || document.IsNull()) {
            return false;
        }
        if (const rapidjson::Value* result = Member(document, "result");
            result != nullptr && result->IsNumber()) {
            accepted = result->IsInt() && result->GetInt() == 1;
        }
        if (const rapidjson::Value* mes = Member(document, "mes");
            mes != nullptr && mes->IsString()) {
            error = Utf8ToWide(std::string(mes->GetString(), mes->GetStringLength()));
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CUpdateServerInterface::ReadApkInfoReply(std::string body, ApkInfo& record,
                                              std::wstring& error) {
    error.clear();
    try {
        rapidjson::Document document;
        bool accepted = false;
        if (!ReadReplyStatus(std::move(body), document, accepted, error) || !accepted) {
            return false;
        }
        const rapidjson::Value* msg = Member(document, "msg");
        const rapidjson::Value* apkInfo =
            msg != nullptr && msg->IsObject() ? Member(*msg, "apkInfo") : nullptr;
        if (apkInfo == nullptr || !apkInfo->IsObject()) {
            return false;
        }
        ApkInfo read;
        ReadInt(*apkInfo, "isForcedTooltip", read.isForcedTooltip);
        ReadText(*apkInfo, "showedversion", read.showedversion);
        ReadInt(*apkInfo, "needTooltip", read.needTooltip);
        ReadText(*apkInfo, "downloadurl", read.downloadurl);
        ReadText(*apkInfo, "name", read.name);
        ReadText(*apkInfo, "tooltipUrl", read.tooltipUrl);
        ReadInt(*apkInfo, "isForcedUpdate", read.isForcedUpdate);
        ReadText(*apkInfo, "apkId", read.apkId);
        ReadText(*apkInfo, "message", read.message);
        ReadText(*apkInfo, "type", read.type);
        ReadInt(*apkInfo, "downNum", read.downNum);
        ReadText(*apkInfo, "version", read.version);
        if (!IsPlainUpdateName(read.name) || !IsDottedVersion(read.version) ||
            !IsHttpsDownloadAddress(read.downloadurl, std::string())) {
            error = L"apkInfo holds a name, version or downloadurl the updater cannot take";
            return false;
        }
        record = std::move(read);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CUpdateServerInterface::CurlGetRequest(const std::string& url, std::string header,
                                            std::string userAgent, std::string& response,
                                            std::string& error) {
    response.clear();
    error.clear();
    qs::net::InitCurlOnce();

    // Released after the handle that uses it.
    std::unique_ptr<curl_slist, SlistFree> headers;
    std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
    if (!curl) {
        error = "curl init failure!";
        return false;
    }
    CURL* handle = curl.get();

    // HTTPS only, redirects included: the record must come from a verified peer. The proxy,
    // TLS with the extra CA, the size limit and the stop hook are the other transfers' too.
    const qs::net::CurlTransferSetup setup(handle, "https");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToResponse);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
    // The record names the package the updater runs: a redirect may not hand the check to
    // another origin, however well that one's certificate checks out.
    const qs::net::OriginGuard originGuard(handle, url);
    if (!header.empty()) {
        headers.reset(curl_slist_append(nullptr, header.c_str()));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    }
    if (!userAgent.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
    }

    CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        response.clear();
        error = FormatString("curl_easy_perform failure,code:%d,err:%s", static_cast<int>(code),
                             originGuard.Refusal().empty() ? curl_easy_strerror(code)
                                                           : originGuard.Refusal().c_str());
        WriteLog(kLogName,
                 FormatString("func:[%s],url:[%s],err:[%s],code:[%d]", kCurlGetName,
                              LogUrl(url).c_str(), error.c_str(), static_cast<int>(code)));
        return false;
    }
    long status = 0;
    code = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        error = FormatString("curl_easy_getinfo failure,code:%d,err:%s", static_cast<int>(code),
                             curl_easy_strerror(code));
        WriteLog(kLogName,
                 FormatString("func:[%s],url:[%s],err:[%s],code:[%d]", kCurlGetName,
                              LogUrl(url).c_str(), error.c_str(), static_cast<int>(code)));
        return false;
    }
    if (status != 200) {
        error = FormatString("curl_easy_getinfo status_code:%ld", status);
        WriteLog(kLogName, FormatString("func:[%s],url:[%s],err:[%s]", kCurlGetName,
                                        LogUrl(url).c_str(), error.c_str()));
        return false;
    }
    return true;
}
