#pragma once

#include "platform/sys/input_method_store.h"

#include <memory>
#include <string>
#include <vector>

// A text-service profile as it was when read.
struct TsfProfileEntry {
    std::wstring description;
    bool active = false;
    qs::sys::TextServiceProfile profile;
};

// An input-method editor of a language.
struct ImeLayoutEntry {
    qs::sys::KeyboardLayout layout = 0;
    std::wstring layout_name; // the handle as 8 upper-case hex digits, to load it again
    std::wstring description;
    bool current = false; // it was the thread's layout when read
};

// One installed input language.
struct LanguageRecord {
    std::wstring language_id; // 4 upper-case hex digits, "0804"
    std::unique_ptr<qs::sys::TextServiceProfiles> profiles;
    std::unique_ptr<qs::sys::TextServiceProfileEnum> profile_enum;
    std::vector<TsfProfileEntry> enabled_profiles;
    std::vector<TsfProfileEntry> disabled_profiles;
    std::vector<ImeLayoutEntry> imes;
};

struct LanguageTableEntry {
    std::wstring name;
    std::wstring code;
};

// Restricts the candidate's input methods to the allowed list during the exam and restores
// them afterwards. Every failure is logged to "input.txt".
//
// No lock: the environment check's refresh and the exam window's apply and restore never
// overlap, and the short-lived instances stay on the thread that made them.
class CInputMethodManage {
public:
    // The process-wide instance, on the desktop's input-method store.
    static CInputMethodManage& GetInstance();

    // A manager on the process's desktop store (DefaultStore), as short-lived instances use.
    CInputMethodManage();
    // A manager on a store of the caller's (tests).
    explicit CInputMethodManage(std::shared_ptr<qs::sys::InputMethodStore> store);
    ~CInputMethodManage();
    CInputMethodManage(const CInputMethodManage&) = delete;
    CInputMethodManage& operator=(const CInputMethodManage&) = delete;

    // The store every manager without one of its own works on, made on first use.
    static std::shared_ptr<qs::sys::InputMethodStore> DefaultStore();

    // Reads every language's IMEs and text-service profiles again; always true.
    bool Refresh();
    // Whether any enabled profile or IME matches the allowed list.
    bool HasAllowedInputMethod(const std::vector<std::wstring>& allowed);
    // Disables what the allowed list does not name and picks a default from the default list;
    // `default_set` tells whether a default was set.
    bool ChangeInputMethodEnable(const std::vector<std::wstring>& allowed,
                                 const std::vector<std::wstring>& defaults, bool& default_set);
    // Brings back every IME and profile that was enabled at the last refresh.
    void SetInputMethodEnable();
    void GetInputMethodNameLists(std::vector<std::wstring>& profile_names,
                                 std::vector<std::wstring>& ime_names, std::wstring& current);
    void GetCurrentInputMethod(std::wstring& language_name, std::wstring& input_method_name);
    void SetDefaultKeyboardLayout(const std::wstring& name);

    const std::vector<LanguageRecord>& Languages() const { return languages_; }

private:
    void InitAllLanguage();
    bool ReadLayoutList(const char* function, std::vector<qs::sys::KeyboardLayout>& layouts);
    void ClearLanguage(LanguageRecord& record);
    void InitImeInputMethodEx(LanguageRecord& record);
    void InitTfsHandle(LanguageRecord& record);
    void GetTfsImputMethod(LanguageRecord& record);
    bool ChangeIme(LanguageRecord& record, const std::vector<std::wstring>& allowed,
                   bool& default_set);
    bool ChangeTFS(LanguageRecord& record, const std::vector<std::wstring>& allowed,
                   const std::vector<std::wstring>& defaults, bool& default_set);

    std::shared_ptr<qs::sys::InputMethodStore> store_;
    std::vector<LanguageRecord> languages_;
    std::vector<LanguageTableEntry> language_table_;
};

// Whether the name contains any entry of the list; an empty list matches nothing, an empty
// entry every name.
bool ContainsAnyEntry(const std::wstring& name, const std::vector<std::wstring>& list);

// The hexadecimal value of a text read from the right; other characters count as 0.
unsigned HexTextToNumber(const std::wstring& text);
