#pragma once

#include "foundation/alert_record.h"
#include "foundation/capture_result.h"
#include "foundation/capture_settings.h"
#include "foundation/login_user_detail.h"
#include "foundation/monitor_capture_result.h"
#include "foundation/reply_status.h"

#include <rapidjson/fwd.h>

#include <string>

// The program's one reader and writer of JSON: texts the exam pages hand to
// the bridge, replies of the platform's web services and attributes of
// proctor commands are read into records; the results for the pages'
// callbacks are built here.
//
// Every reader empties its error text first and answers false with an error
// text when the input is empty, is not JSON (invalid UTF-8 included) or is
// null. A member that is missing or of another kind than expected is no
// failure: its field keeps its default. Where an integer is expected, only a
// JSON number that is a whole number within 32 bits counts; a fraction or a
// number out of range counts as a member of the wrong kind. A string in a
// number-or-string member gives its leading decimal integer ("12ab" is 12,
// "ab" is 0), and an empty string keeps the default.
//
// No state: any thread may call any member. Nothing here logs or throws.
class CJsonHelper {
public:
    static CJsonHelper& Instance();

    // Page texts.
    bool ReadCaptureSettings(std::string json, CaptureSettings& settings, std::wstring& error);
    bool ReadIsOpen(std::string json, bool& isOpen, std::wstring& error);
    bool ReadAlert(std::string json, AlertRecord& alert, std::wstring& error);
    bool ReadUploadUrl(std::string json, std::string& uploadUrl, std::wstring& error);
    bool ReadCourseData(std::string json, std::string& courseId, bool& isMirror,
                        std::wstring& error);
    // The text to sign is every member of "data" with a value, sorted by name
    // byte for byte, each name directly followed by its value.
    bool ReadSignRequest(std::string json, std::string& signText, std::string& typeFlag,
                         std::wstring& error);

    // Envelopes of platform replies: parse into the caller's document, say
    // whether the server reports success and put its message into message.
    // False only when the text cannot be read (the reason is then in message).
    bool ReadResultMsg(std::string json, rapidjson::Document& document, bool& success,
                       std::wstring& message);
    bool ReadResultErrorMsg(std::string json, rapidjson::Document& document, bool& success,
                            std::wstring& message);
    bool ReadReMsg(std::string json, rapidjson::Document& document, bool& success,
                   std::wstring& message);
    bool ReadStatusMes(std::string json, rapidjson::Document& document, bool& success,
                       std::wstring& message);

    // The sign-on reply. A reply that reports failure still answers true: the
    // failure and the server's message are in status.
    bool ReadLoginUserInfo(std::string json, LoginUserDetail& detail, ReplyStatus& status,
                           std::wstring& error);
    // Replies whose wanted value is one text. False when the reply cannot be
    // read or reports failure; error then holds the reason or the server's message.
    bool ReadToken(std::string json, std::string& token, std::wstring& error);
    bool ReadObjectId(std::string json, std::string& objectId, std::wstring& error);
    bool ReadDataObjectId(std::string json, std::string& objectId, std::wstring& error);
    bool ReadCloudDomain(std::string json, std::string& cloudDomain, std::wstring& error);
    bool ReadMsg(std::string json, std::wstring& value, std::wstring& error);
    // The log upload reply; true when the service accepted the package.
    bool ReadLogUploadResult(std::string json, std::wstring& message);

    // Results for the pages' callbacks: one compact JSON object each. Texts
    // are string members holding the text unchanged (escaped as JSON needs).
    std::string BuildCollectResult(const std::string& collectedFaceId,
                                   const std::string& currentFaceId, int liveDetectionStatus,
                                   int collectStatus);
    std::string BuildMonitorResult(const MonitorCaptureResult& result);
    std::string BuildStatusResult(bool status);
    std::string BuildCaptureResult(const CaptureResult& result);
    std::string BuildSignResult(const std::string& signToken, const std::string& typeFlag);

private:
    CJsonHelper() = default;
};
