// The JSON texts that pages hand to the bridge and that the proctor sends:
// every reader must answer true or false, never crash or read out of bounds.
#include "fuzz/fuzz_support.h"
#include "foundation/json_helper.h"

#include <rapidjson/document.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = qs::fuzz::Text(data, size);
    CJsonHelper& json = CJsonHelper::Instance();
    std::wstring error;
    CaptureSettings settings;
    json.ReadCaptureSettings(text, settings, error);
    bool flag = false;
    json.ReadIsOpen(text, flag, error);
    AlertRecord alert;
    json.ReadAlert(text, alert, error);
    std::string a, b;
    json.ReadUploadUrl(text, a, error);
    json.ReadCourseData(text, a, flag, error);
    json.ReadSignRequest(text, a, b, error);
    rapidjson::Document document;
    std::wstring message;
    json.ReadResultMsg(text, document, flag, message);
    json.ReadResultErrorMsg(text, document, flag, message);
    json.ReadReMsg(text, document, flag, message);
    json.ReadStatusMes(text, document, flag, message);
    return 0;
}
