#pragma once

#include "foundation/login_user_detail.h"
#include "foundation/reply_status.h"

#include <cstdint>
#include <string>
#include <vector>

// One method per web service call the client makes to the exam platform.
// Each picks its endpoint (the platform's own origin from "services.ini" or,
// in mirror mode, the school's mirror site), adds the page cookies where the
// service needs them, sends the request through CCurlInterface and reads the
// reply with CJsonHelper. Every method blocks, returns true with its results
// or false with an error text, and logs each failure to "exam_services.txt".
// Any worker thread may call them; several may run at once.
//
// Query values taken from outside (school id, token) are percent-encoded.
// The page cookies go only to the origins (scheme, host and port) of the
// platform's configured services and of the mirror site, over https (or to
// this PC's loopback); other origins (an upload address handed out by a page)
// get the request without them. A reply that cannot be used (not JSON, of
// another shape, a required value missing or empty) fails with a text that
// says so; a log line carries at most the first 2 KiB of a reply.
class CServicesApi {
public:
    static CServicesApi& GetInstance();

    // Sign-on service: the signed-in user's IM account. A reply that reports
    // failure fails with its message (also left in status).
    bool GetLoginUserInfoForEasemob2(LoginUserDetail& detail, ReplyStatus& status,
                                     std::wstring& error);

    // Cloud-disk token, from the platform (or the mirror's cloud disk in
    // mirror mode), or from the mirror cloud domain of GetPanMirrorUrl.
    bool GetCloudToken(int32_t puid, std::string& token, std::wstring& error);
    bool GetMirrorCloudToken(int32_t puid, std::string mirrorCloudDomain, std::string& token,
                             std::wstring& error);

    // Image uploads; each answers the stored image's objectId.
    bool UploadFaceImageInfo(int32_t puid, std::string token, std::string imagePath,
                             std::string& objectId, std::wstring& error);
    bool UploadFaceImageInfoFromMirror(int32_t puid, std::string mirrorCloudDomain,
                                       std::string token, std::string imagePath,
                                       std::string& objectId, std::wstring& error);
    // To the upload address a page handed out, unchanged.
    bool UploadFaceImage(int32_t puid, std::string uploadUrl, std::string imagePath,
                         std::string& objectId, std::wstring& error);

    // The same three uploads of an image the caller has read (and checked):
    // imageBytes go out as the file part, named after imagePath's file, and
    // the file is not read again.
    bool UploadFaceImageInfo(int32_t puid, std::string token, std::string imagePath,
                             const std::string& imageBytes, std::string& objectId,
                             std::wstring& error);
    bool UploadFaceImageInfoFromMirror(int32_t puid, std::string mirrorCloudDomain,
                                       std::string token, std::string imagePath,
                                       const std::string& imageBytes, std::string& objectId,
                                       std::wstring& error);
    bool UploadFaceImage(int32_t puid, std::string uploadUrl, std::string imagePath,
                         const std::string& imageBytes, std::string& objectId, std::wstring& error);

    // The exam login address of a school.
    bool GetNewLoginUrl(std::wstring schoolId, std::wstring& loginUrl, std::wstring& error);

    // Posts a log package to the log service (in every mode).
    bool UploadLogFile(int32_t puid, std::wstring zipPath, std::wstring& error);

    // The mirror site's cloud-disk origin for a school. Only an origin of the
    // configured platform services or of the mirror site is accepted: the
    // session cookies go there.
    bool GetPanMirrorUrl(std::wstring schoolId, std::string& mirrorCloudDomain,
                         std::wstring& error);

    // The cookie header text of the page cookies: "name=value;" per cookie,
    // in snapshot order, no blanks; empty without cookies.
    std::string BuildCookieTexts();

    // The daily "enc" signatures: MD5 over the UTC+8 date (and the school id
    // for the mirror manager) with the configured constant.
    std::string BuildLogUploadSignature();
    std::string BuildMirrorManagerSignature(const std::string& schoolId);

private:
    CServicesApi();

    // The cloud and mirror uploads, from the file (imageBytes null) or from the caller's bytes.
    bool UploadCloud(int32_t puid, const std::string& token, const std::string& imagePath,
                     const std::string* imageBytes, std::string& objectId, std::wstring& error);
    bool UploadMirror(int32_t puid, const std::string& mirrorCloudDomain, const std::string& token,
                      const std::string& imagePath, const std::string* imageBytes,
                      std::string& objectId, std::wstring& error);

    // The cookie text when the url's origin may receive it, else empty.
    std::string CookieFor(const std::string& url, const std::string& cookie);

    std::string headerLine_;
    std::string userAgent_;
};
