#pragma once

#include "net/apk_info.h"

#include <rapidjson/document.h>

#include <atomic>
#include <mutex>
#include <string>

// The update check: asks the platform's application-information service for
// the record of the newest client, keeps it, and answers whether its version
// is newer than the running program's file version. The exam browser window
// runs the check on its update worker; the hub reads the kept record to fill
// the update prompt and to start the updater.
//
// The service is reached at the configured "app_info" origin of services.ini,
// over HTTPS with verified certificates only and never through a redirect to
// another origin: the record names the package the updater will download and
// run, which must lie on that same origin.
class CUpdateServerInterface {
public:
    // The process-wide instance, created on first use.
    static CUpdateServerInterface& GetInstance();

    // The program uses GetInstance; tests make their own instances.
    CUpdateServerInterface();
    CUpdateServerInterface(const CUpdateServerInterface&) = delete;
    CUpdateServerInterface& operator=(const CUpdateServerInterface&) = delete;

    // Resets the record, asks the service, keeps what it sent and answers
    // whether it offers a newer version (also kept, see IsUpdateAvailable).
    // Blocks; any failure answers false and leaves only a line in
    // "updateInfo.txt" for the request's own failures.
    bool CheckUpdate();

    // A copy of the record of the last check, taken under the record's lock.
    ApkInfo GetApkInfo() const;
    // The answer of the last check; false until a check finds a newer version.
    bool IsUpdateAvailable() const { return updateAvailable_; }

    // 1 when candidate is newer than current, 0 when equal, -1 when older.
    // Up to four dot-separated parts are compared by the value of their
    // leading decimal digits (none: 0); a missing part counts as 0, so 4.2
    // equals 4.2.0.0. An empty current version makes any candidate newer.
    static int CompareVersion(std::wstring candidate, std::wstring current);

    // GET of url and the reading of its reply; false with the reason when
    // either fails. The record is changed only when the reply is read.
    bool RequestApkInfo(std::string url, ApkInfo& record, std::wstring& error);

    // Reads "msg"."apkInfo" of a reply whose "result" is 1 into the record;
    // members missing or of another type keep their reset value. Refuses a
    // record whose name is not plain, whose version is not dotted numbers or
    // whose download address is not a plain https address (the rules below),
    // as those fields are joined into the updater's parameter text.
    static bool ReadApkInfoReply(std::string body, ApkInfo& record, std::wstring& error);

    // The rules for what goes into the updater's parameter text; each accepts
    // an empty field. A name: up to 64 ASCII letters, digits, ".", "_" and
    // "-", not starting with "-" or ".". A version: one to four dot-separated
    // numbers of up to nine digits. A download address: https, an origin
    // ParseUrlOrigin accepts, only letters, digits and the marks
    // "-._~:/?#[]@!&()*+,;=%", and on updateOrigin's origin unless that is
    // empty.
    static bool IsPlainUpdateName(const std::wstring& name);
    static bool IsDottedVersion(const std::wstring& version);
    static bool IsHttpsDownloadAddress(const std::wstring& url, const std::string& updateOrigin);
    // All three present and each as the rules say, the address on the
    // update service's origin: what the updater may be started with.
    static bool IsSafeForUpdater(const std::wstring& name, const std::wstring& version,
                                 const std::wstring& downloadUrl, const std::string& updateOrigin);

    // Parses the body; accepted is whether "result" is the number 1 and
    // error takes "mes". False when the body is no JSON document.
    static bool ReadReplyStatus(std::string body, rapidjson::Document& document, bool& accepted,
                                std::wstring& error);

    // GET with a 20 s limit to connect and 20 s in all, HTTPS only, the
    // certificate and host name verified; the body is appended to response.
    // True only for status 200. Failures write one line to "updateInfo.txt".
    // On a thread holding a ScopedTransferStop the transfer ends on its stop.
    bool CurlGetRequest(const std::string& url, std::string header, std::string userAgent,
                        std::string& response, std::string& error);

    const std::wstring& GetSettingsPath() const { return settingsPath_; }
    const std::wstring& GetUpdateFolder() const { return updateFolder_; }
    const std::wstring& GetProductName() const { return productName_; }
    const std::wstring& GetFileVersion() const { return fileVersion_; }

private:
    std::wstring settingsPath_;
    std::wstring updateFolder_;
    mutable std::mutex recordMutex_;
    ApkInfo record_;
    std::wstring productName_;
    std::wstring fileVersion_;
    std::atomic<bool> updateAvailable_{false};
};
