/*
 * Supplies the browser's input-method hooks. On the first browser it picks a keyboard layout from
 * the input-method store, and falls back to the configured allowed and default lists when the
 * store offers no name. It also formats the current input method for display. Each lookup builds
 * its own CInputMethodManage over the default store, while the fallback goes through the shared
 * instance.
 */
#include "browser/browser_client.h"

#include "foundation/public_function.h"
#include "proctoring/input_method_manage.h"

namespace {

class DefaultBrowserInputMethods : public CBrowserInputMethods {
public:
    bool OnFirstBrowserCreated() override {
        if (!CPublicFunction::IsCheckItemEnabled(5)) {
            return false;
        }
        std::wstring name;
        {
            CInputMethodManage manage(CInputMethodManage::DefaultStore());
            std::vector<std::wstring> profiles;
            std::vector<std::wstring> imes;
            manage.GetInputMethodNameLists(profiles, imes, name);
            if (name.empty()) {
                // A name the store reports wins; otherwise the first profile is used, then the
                // first IME.
                name = !profiles.empty() ? profiles.front()
                                         : (!imes.empty() ? imes.front() : std::wstring());
            }
            if (!name.empty()) {
                manage.SetDefaultKeyboardLayout(name);
                return true;
            }
        }
        // Reached only when the store offered no name at all.
        std::vector<std::wstring> allowed;
        std::vector<std::wstring> defaults;
        CPublicFunction::GetInputMethodSettings(allowed, defaults);
        bool default_set = false;
        CInputMethodManage::GetInstance().ChangeInputMethodEnable(allowed, defaults, default_set);
        return true;
    }

    std::wstring CurrentInputMethodText() override {
        CInputMethodManage manage(CInputMethodManage::DefaultStore());
        std::wstring language;
        std::wstring input_method;
        manage.GetCurrentInputMethod(language, input_method);
        // With input method "X" and language "Y" this gives "X|Y"; with no input method it gives
        // just the language.
        return input_method.empty() ? language : input_method + L"|" + language;
    }
};

} // namespace

std::shared_ptr<CBrowserInputMethods> CreateDefaultBrowserInputMethods() {
    return std::make_shared<DefaultBrowserInputMethods>();
}
