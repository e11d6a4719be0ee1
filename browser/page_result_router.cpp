#include "browser/page_result_router.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

void PageResultRouter::Register(const char* key, int browser_id, const char* message_name) {
    keys_.Register(key, client_ ? client_->GetBridgeCaller(browser_id, message_name)
                                : BridgeCaller{browser_id, 0, true, std::string()});
}

int PageResultRouter::BrowserFor(const std::string& key) const {
    const std::optional<BridgeCaller> caller = keys_.Lookup(key);
    return caller ? caller->browser_id : 0;
}

void PageResultRouter::Run(const char* key, const std::string& json) {
    const std::optional<BridgeCaller> caller = keys_.Lookup(key);
    // A result nobody asked for, or for a page whose tab has closed since (a capture the
    // proctor asked for after "交卷"), goes nowhere; the log says so.
    const char* dropped = nullptr;
    if (!caller) {
        dropped = "no page asked for it";
    } else if (!client_ || !client_->GetBrowserById(caller->browser_id)) {
        dropped = "the page that asked is gone";
    }
    if (dropped != nullptr) {
        WriteLog(L"cefjs.txt",
                 FormatString("fun:[%s],key:[%s],dropped:[%s]\n",
                              "CMultiTabPageWebBrowserUI::RunPageResult", key, dropped));
        return;
    }
    // The frame that asked, not whichever frame of its tab used the bridge last.
    client_->DeliverPageResult(*caller, key, std::string(key) + "(" + json + ")");
}
