#include "proctoring/input_method_manage.h"

#include "foundation/ascii_case.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "platform/sys/desktop_input_methods.h"

#include <algorithm>
#include <new>

namespace {

using qs::sys::KeyboardLayout;

constexpr wchar_t kInputLog[] = L"input.txt";
constexpr unsigned kLoadFlags = qs::sys::kLayoutSubstituteOk | qs::sys::kLayoutReorder;
constexpr unsigned kLoadActivateFlags = qs::sys::kLayoutActivate | kLoadFlags;
constexpr wchar_t kChineseKeyboard[] = L"00000804";
constexpr std::size_t kMaxDescriptionChars = 1023;
// No desktop loads anywhere near this many layouts; a larger count is a broken answer.
constexpr int kMaxLayouts = 1024;
// Far more than any desktop offers; a longer list is cut so a broken setting stays cheap.
constexpr std::size_t kMaxListEntries = 256;

void LogLastCode(const char* function, int last_error, const char* error) {
    WriteLog(kInputLog,
             FormatString("fun:[%s],lastcode:[%d],err:[%s]\n", function, last_error, error));
}

void LogPlain(const char* function, const std::string& error) {
    WriteLog(kInputLog, FormatString("fun[%s],err:[%s]\n", function, error.c_str()));
}

void LogResult(const char* function, int result, int last_error, const std::wstring& name,
               const char* error) {
    WriteLog(kInputLog, FormatString("fun[%s],r:[%d,%d],name:[%s],err:[%s]\n", function, result,
                                     last_error, WideToUtf8(name).c_str(), error));
}

std::vector<std::wstring> Bounded(const std::vector<std::wstring>& list, const char* function,
                                  const char* what) {
    if (list.size() <= kMaxListEntries) {
        return list;
    }
    LogPlain(function,
             FormatString("%s list of %zu entries cut to %zu", what, list.size(), kMaxListEntries));
    return std::vector<std::wstring>(list.begin(), list.begin() + kMaxListEntries);
}

std::vector<LanguageTableEntry> MakeLanguageTable() {
    return {
        {L"中文简体(中国)", L"0804"},
        {L"中文繁体(中国香港)", L"0C04"},
        {L"中文繁体(中国台湾)", L"0404"},
        {L"捷克语", L"0405"},
        {L"荷兰语", L"0413"},
        {L"德语", L"0407"},
        {L"英语", L"0409"},
        {L"法语", L"040C"},
        {L"匈牙利语", L"040E"},
        {L"意大利语", L"0410"},
        {L"日语", L"0411"},
        {L"韩语", L"0412"},
        {L"波兰语", L"0415"},
        {L"葡萄牙语(巴西)", L"0416"},
        {L"葡萄牙语(葡萄牙)", L"0816"},
        {L"俄语", L"0419"},
        {L"西班牙语", L"0C0A"},
        {L"瑞典语", L"041D"},
        {L"土耳其语", L"041F"},
    };
}

// Whether an input method's description matches a list of the settings: it contains an entry,
// or it is one of the desktop's input methods that an entry stands for (the settings name the
// input methods of Windows, which no Linux input source is called).
bool MatchesList(const std::wstring& description, const std::vector<std::wstring>& list) {
    if (ContainsAnyEntry(description, list)) {
        return true;
    }
    return std::any_of(list.begin(), list.end(), [&](const std::wstring& entry) {
        const std::vector<std::wstring> standIns = qs::sys::DesktopInputMethodsStandingFor(entry);
        return std::find(standIns.begin(), standIns.end(), description) != standIns.end();
    });
}

} // namespace

bool ContainsAnyEntry(const std::wstring& name, const std::vector<std::wstring>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::wstring& entry) {
        return name.find(entry) != std::wstring::npos;
    });
}

unsigned HexTextToNumber(const std::wstring& text) {
    unsigned value = 0;
    unsigned scale = 1;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        unsigned digit = 0;
        const wchar_t c = *it;
        if (c >= L'0' && c <= L'9') {
            digit = static_cast<unsigned>(c - L'0');
        } else if (c >= L'a' && c <= L'f') {
            digit = static_cast<unsigned>(c - L'a' + 10);
        } else if (c >= L'A' && c <= L'F') {
            digit = static_cast<unsigned>(c - L'A' + 10);
        }
        value += digit * scale;
        scale *= 16;
    }
    return value;
}

std::shared_ptr<qs::sys::InputMethodStore> CInputMethodManage::DefaultStore() {
    static const std::shared_ptr<qs::sys::InputMethodStore> store =
        qs::sys::MakeDesktopInputMethodStore();
    return store;
}

CInputMethodManage& CInputMethodManage::GetInstance() {
    static CInputMethodManage instance;
    return instance;
}

CInputMethodManage::CInputMethodManage() : CInputMethodManage(DefaultStore()) {}

CInputMethodManage::CInputMethodManage(std::shared_ptr<qs::sys::InputMethodStore> store)
    : store_(std::move(store)), language_table_(MakeLanguageTable()) {
    InitAllLanguage();
}

CInputMethodManage::~CInputMethodManage() {
    for (auto& record : languages_) {
        ClearLanguage(record);
    }
}

bool CInputMethodManage::ReadLayoutList(const char* function,
                                        std::vector<KeyboardLayout>& layouts) {
    layouts.clear();
    const int count = store_->GetKeyboardLayoutList(nullptr);
    if (count <= 0) {
        LogLastCode(function, store_->LastError(), "GetKeyboardLayoutList 获取size为0");
        return false;
    }
    try {
        if (count > kMaxLayouts) {
            throw std::bad_alloc();
        }
        layouts.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        LogLastCode(function, store_->LastError(), "HKL list new failure");
        return false;
    }
    if (store_->GetKeyboardLayoutList(&layouts) != count) {
        LogLastCode(function, store_->LastError(), "GetKeyboardLayoutList 两次获取的size不一致");
        layouts.clear();
        return false;
    }
    return true;
}

void CInputMethodManage::InitAllLanguage() {
    languages_.clear();
    std::vector<KeyboardLayout> layouts;
    if (!ReadLayoutList("CInputMethodManage::InitAllLanguage", layouts)) {
        return;
    }
    for (const KeyboardLayout layout : layouts) {
        // Only a language's own keyboard (04090409) makes a record; further layouts of the
        // language (F0020409) and IMEs (E0200804) belong to it.
        const std::wstring text = qs::sys::LayoutHandleText(layout);
        if (text.compare(0, 4, text, 4, 4) == 0) {
            LanguageRecord record;
            record.language_id = text.substr(4);
            languages_.push_back(std::move(record));
        }
    }
}

void CInputMethodManage::ClearLanguage(LanguageRecord& record) {
    record.profile_enum.reset();
    record.profiles.reset();
    record.enabled_profiles.clear();
    record.disabled_profiles.clear();
    record.imes.clear();
}

void CInputMethodManage::InitImeInputMethodEx(LanguageRecord& record) {
    std::vector<KeyboardLayout> layouts;
    if (!ReadLayoutList("CInputMethodManage::InitImeInputMethodEx", layouts)) {
        return;
    }
    const KeyboardLayout current = store_->GetKeyboardLayout();
    for (const KeyboardLayout layout : layouts) {
        const std::wstring text = qs::sys::LayoutHandleText(layout);
        if (text.substr(4) != record.language_id) {
            continue;
        }
        std::wstring description = store_->GetImeDescription(layout);
        if (description.size() > kMaxDescriptionChars) {
            description.resize(kMaxDescriptionChars);
        }
        if (description.empty()) {
            continue;
        }
        record.imes.push_back(ImeLayoutEntry{layout, text, description, layout == current});
        WriteLog(kInputLog, FormatString("ime-name:%s", WideToUtf8(description).c_str()));
    }
}

void CInputMethodManage::InitTfsHandle(LanguageRecord& record) {
    const char* const kFunction = "CInputMethodManage::InitTfsHandle";
    int result = store_->CreateProfiles(record.profiles);
    if (result < 0) {
        WriteLog(kInputLog, FormatString("fun:[%s],r:[%d,%d],err:[%s]\n", kFunction, result,
                                         store_->LastError(), "CoCreateInstance failur"));
        record.profiles.reset();
        return;
    }
    if (!record.profiles) {
        WriteLog(kInputLog, FormatString("fun:[%s],[%d],err:[%s]\n", kFunction, store_->LastError(),
                                         "pProfiles is null"));
        return;
    }
    const auto language = static_cast<std::uint16_t>(HexTextToNumber(record.language_id));
    result = record.profiles->EnumLanguageProfiles(language, record.profile_enum);
    if (result < 0) {
        WriteLog(kInputLog, FormatString("fun:[%s],r:[%d,%d],err:[%s]\n", kFunction, result,
                                         store_->LastError(), "EnumLanguageProfiles failur"));
        record.profile_enum.reset();
        return;
    }
    if (!record.profile_enum) {
        WriteLog(kInputLog, FormatString("fun:[%s],[%d],err:[%s]\n", kFunction, store_->LastError(),
                                         "pEnumProf is null"));
    }
}

void CInputMethodManage::GetTfsImputMethod(LanguageRecord& record) {
    const char* const kFunction = "CInputMethodManage::GetTfsImputMethod";
    if (!record.profiles || !record.profile_enum) {
        return;
    }
    bool first = true;
    qs::sys::TextServiceProfile profile;
    while (true) {
        if (record.profile_enum->Next(profile) != qs::sys::kResultOk) {
            if (first) {
                LogPlain(kFunction, "输入法列表为空");
            }
            break;
        }
        first = false;
        TsfProfileEntry entry;
        entry.profile = profile;
        entry.active = profile.active;
        const int result =
            record.profiles->GetLanguageProfileDescription(profile, entry.description);
        if (result < 0) {
            WriteLog(kInputLog,
                     FormatString("fun[%s],r:[%d,%d],err:[%s]\n", kFunction, result,
                                  store_->LastError(), "GetLanguageProfileDescription failure"));
        }
        bool enabled = false;
        record.profiles->IsEnabledLanguageProfile(profile, enabled);
        WriteLog(kInputLog, WideToUtf8(entry.description));
        WriteLog(kInputLog, enabled ? "--可用" : "--不可用");
        (enabled ? record.enabled_profiles : record.disabled_profiles).push_back(std::move(entry));
    }
}

bool CInputMethodManage::Refresh() {
    for (auto& record : languages_) {
        ClearLanguage(record);
        InitImeInputMethodEx(record);
        InitTfsHandle(record);
        GetTfsImputMethod(record);
    }
    return true;
}

bool CInputMethodManage::HasAllowedInputMethod(const std::vector<std::wstring>& allowed_list) {
    const auto allowed =
        Bounded(allowed_list, "CInputMethodManage::HasAllowedInputMethod", "allowed");
    for (const auto& record : languages_) {
        for (const auto& entry : record.enabled_profiles) {
            if (MatchesList(entry.description, allowed)) {
                return true;
            }
        }
        for (const auto& ime : record.imes) {
            if (MatchesList(ime.description, allowed)) {
                return true;
            }
        }
    }
    return false;
}

bool CInputMethodManage::ChangeInputMethodEnable(const std::vector<std::wstring>& allowed_list,
                                                 const std::vector<std::wstring>& default_list,
                                                 bool& default_set) {
    const char* const kFunction = "CInputMethodManage::ChangeInputMethodEnable";
    const auto allowed = Bounded(allowed_list, kFunction, "allowed");
    const auto defaults = Bounded(default_list, kFunction, "default");
    if (allowed.empty()) {
        LogPlain(kFunction, "allowed input-method list is empty: every input method is turned off");
    }
    default_set = false;
    bool result = true;
    for (auto& record : languages_) {
        // Every language is restricted, whatever happened to an earlier one: a language
        // whose text services could not be read must not leave later ones unrestricted.
        if (!record.imes.empty() && !ChangeIme(record, allowed, default_set)) {
            result = false;
        }
        if (!ChangeTFS(record, allowed, defaults, default_set)) {
            result = false;
        }
        if (!default_set) {
            LogPlain(kFunction, "没有可用的输入法设置");
        }
    }
    return result;
}

bool CInputMethodManage::ChangeIme(LanguageRecord& record, const std::vector<std::wstring>& allowed,
                                   bool& default_set) {
    const char* const kFunction = "CInputMethodManage::ChangeIme";
    const KeyboardLayout chinese = store_->LoadKeyboardLayout(kChineseKeyboard, kLoadActivateFlags);
    if (!store_->SetDefaultInputLanguage(chinese)) {
        LogResult(kFunction, 0, store_->LastError(), kChineseKeyboard,
                  "SystemParametersInfo failure");
    }
    for (const auto& ime : record.imes) {
        if (!MatchesList(ime.description, allowed)) {
            if (!store_->UnloadKeyboardLayout(ime.layout)) {
                LogResult(kFunction, 0, store_->LastError(), ime.description,
                          "UnloadKeyboardLayout failure");
            }
            continue;
        }
        if (default_set) {
            continue;
        }
        const KeyboardLayout loaded =
            store_->LoadKeyboardLayout(ime.layout_name, kLoadActivateFlags);
        if (loaded == 0) {
            LogResult(kFunction, 0, store_->LastError(), ime.description,
                      "LoadKeyboardLayout failure");
            continue;
        }
        if (!store_->SetDefaultInputLanguage(loaded)) {
            LogResult(kFunction, 0, store_->LastError(), ime.description,
                      "SystemParametersInfo failure");
        }
        default_set = true;
    }
    return true;
}

bool CInputMethodManage::ChangeTFS(LanguageRecord& record, const std::vector<std::wstring>& allowed,
                                   const std::vector<std::wstring>& defaults, bool& default_set) {
    const char* const kFunction = "CInputMethodManage::ChangeTFS";
    if (!record.profiles) {
        return false;
    }
    for (const auto& entry : record.enabled_profiles) {
        if (!MatchesList(entry.description, allowed)) {
            const int result = record.profiles->EnableLanguageProfile(entry.profile, false);
            if (result < 0) {
                LogResult(kFunction, result, store_->LastError(), entry.description,
                          "EnableLanguageProfile failure");
            }
            continue;
        }
        if (default_set || !MatchesList(entry.description, defaults)) {
            continue;
        }
        const int result = record.profiles->SetDefaultLanguageProfile(entry.profile);
        if (result < 0) {
            LogResult(kFunction, result, store_->LastError(), entry.description,
                      "SetDefaultLanguageProfile failure");
        } else {
            default_set = true;
        }
    }
    return true;
}

void CInputMethodManage::SetInputMethodEnable() {
    const char* const kFunction = "CInputMethodManage::SetInputMethodEnable";
    for (auto& record : languages_) {
        for (const auto& ime : record.imes) {
            const KeyboardLayout loaded = store_->LoadKeyboardLayout(
                ime.layout_name, ime.current ? kLoadActivateFlags : kLoadFlags);
            if (loaded == 0) {
                LogResult(kFunction, 0, store_->LastError(), ime.description,
                          "LoadKeyboardLayout | 启用输入法失败 failure");
                continue;
            }
            if (ime.current && !store_->SetDefaultInputLanguage(loaded)) {
                LogResult(kFunction, 0, store_->LastError(), ime.description,
                          "SystemParametersInfo failure");
            }
        }
        record.imes.clear();
        // A language whose text services could not be read has nothing of them to bring
        // back; the languages after it are still restored.
        if (!record.profiles) {
            continue;
        }
        for (const auto& entry : record.enabled_profiles) {
            bool enabled = true;
            record.profiles->IsEnabledLanguageProfile(entry.profile, enabled);
            if (!enabled) {
                const int result = record.profiles->EnableLanguageProfile(entry.profile, true);
                if (result < 0) {
                    LogResult(kFunction, result, store_->LastError(), entry.description,
                              "启用输入法失败 failure");
                    continue;
                }
            }
            if (!entry.active) {
                continue;
            }
            const int result = record.profiles->SetDefaultLanguageProfile(entry.profile);
            if (result < 0) {
                LogResult(kFunction, result, store_->LastError(), entry.description,
                          "还原默认输入法失败 SetDefaultLanguageProfile failure");
            }
            record.profiles->ActivateLanguageProfile(entry.profile);
        }
        record.enabled_profiles.clear();
    }
}

void CInputMethodManage::GetInputMethodNameLists(std::vector<std::wstring>& profile_names,
                                                 std::vector<std::wstring>& ime_names,
                                                 std::wstring& current) {
    profile_names.clear();
    ime_names.clear();
    current.clear();
    Refresh();
    for (const auto& record : languages_) {
        for (const auto& entry : record.enabled_profiles) {
            profile_names.push_back(entry.description);
            if (entry.active) {
                current = entry.description;
            }
        }
        for (const auto& ime : record.imes) {
            ime_names.push_back(ime.description);
            if (ime.current) {
                current = ime.description;
            }
        }
    }
}

void CInputMethodManage::GetCurrentInputMethod(std::wstring& language_name,
                                               std::wstring& input_method_name) {
    language_name.clear();
    input_method_name.clear();
    const std::wstring layout_name = AsciiUpper(store_->GetKeyboardLayoutName());
    const std::wstring code = layout_name.size() > 4 ? layout_name.substr(4) : std::wstring();
    language_name = L"未知";
    for (const auto& row : language_table_) {
        if (row.code == code) {
            language_name = row.name;
            break;
        }
    }
    Refresh();
    for (const auto& record : languages_) {
        if (record.language_id != code) {
            continue;
        }
        for (const auto& entry : record.enabled_profiles) {
            if (entry.active) {
                input_method_name = entry.description;
                return;
            }
        }
        for (const auto& ime : record.imes) {
            if (ime.current) {
                input_method_name = ime.description;
                return;
            }
        }
        return;
    }
}

void CInputMethodManage::SetDefaultKeyboardLayout(const std::wstring& name) {
    for (auto& record : languages_) {
        if (!record.profiles) {
            continue;
        }
        for (const auto& entry : record.enabled_profiles) {
            if (entry.description == name) {
                record.profiles->SetDefaultLanguageProfile(entry.profile);
                record.profiles->ActivateLanguageProfile(entry.profile);
                return;
            }
        }
    }
    for (const auto& record : languages_) {
        for (const auto& ime : record.imes) {
            if (ime.description == name) {
                const KeyboardLayout loaded =
                    store_->LoadKeyboardLayout(ime.layout_name, kLoadActivateFlags);
                store_->SetDefaultInputLanguage(loaded);
                return;
            }
        }
    }
}
