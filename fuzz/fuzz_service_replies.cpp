// Replies of the platform's web services and the update record: whatever a
// server or a man in the middle sends, the readers answer, never crash.
#include "fuzz/fuzz_support.h"
#include "foundation/json_helper.h"
#include "foundation/text_helpers.h"
#include "net/update_server_interface.h"
#include "qs_version.h"

#include <rapidjson/document.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = qs::fuzz::Text(data, size);
    CJsonHelper& json = CJsonHelper::Instance();
    std::wstring error;
    LoginUserDetail detail;
    ReplyStatus status;
    json.ReadLoginUserInfo(text, detail, status, error);
    std::string value;
    json.ReadToken(text, value, error);
    json.ReadObjectId(text, value, error);
    json.ReadDataObjectId(text, value, error);
    json.ReadCloudDomain(text, value, error);
    std::wstring message;
    json.ReadMsg(text, message, error);
    json.ReadLogUploadResult(text, message);

    ApkInfo record;
    CUpdateServerInterface::ReadApkInfoReply(text, record, error);
    rapidjson::Document document;
    bool accepted = false;
    CUpdateServerInterface::ReadReplyStatus(text, document, accepted, error);
    // The version comparison takes the record's version text against ours,
    // and two halves of the input against each other.
    CUpdateServerInterface::CompareVersion(record.version, QS_VERSION_WTEXT);
    const std::wstring wide = Utf8ToWide(text);
    const size_t half = wide.size() / 2;
    CUpdateServerInterface::CompareVersion(wide.substr(0, half), wide.substr(half));
    return 0;
}
