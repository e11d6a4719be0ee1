#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qs::sys {

// A keyboard layout handle: the low word is the language id (0x0804), the high word the
// layout or input-method part (0x0804 for the language's own keyboard, 0xE020 for an IME).
using KeyboardLayout = std::uint32_t;

// Flags of LoadKeyboardLayout.
inline constexpr unsigned kLayoutActivate = 0x1;
inline constexpr unsigned kLayoutSubstituteOk = 0x2;
inline constexpr unsigned kLayoutReorder = 0x8;

// Result codes of the text-service calls: 0 is success, negative values are failures.
inline constexpr int kResultOk = 0;
inline constexpr int kResultFalse = 1; // success without a result (an enumeration at its end)
inline constexpr int kResultFail = -2147467259;          // generic failure
inline constexpr int kResultAccessDenied = -2147024891;  // the change was refused
inline constexpr int kResultClassNotFound = -2147221164; // the text-service manager is missing

// One text-service profile of a language.
struct TextServiceProfile {
    std::string clsid; // the text service
    std::uint16_t language_id = 0;
    std::string category;
    bool active = false; // the profile is the language's active one
    std::string profile_guid;

    bool SameProfile(const TextServiceProfile& other) const {
        return clsid == other.clsid && language_id == other.language_id &&
               profile_guid == other.profile_guid;
    }
};

class TextServiceProfileEnum {
public:
    virtual ~TextServiceProfileEnum() = default;
    // kResultOk with the next profile, kResultFalse at the end, a failure code otherwise.
    virtual int Next(TextServiceProfile& profile) = 0;
};

// The text-service profiles of the user's input methods.
class TextServiceProfiles {
public:
    virtual ~TextServiceProfiles() = default;
    virtual int EnumLanguageProfiles(std::uint16_t language_id,
                                     std::unique_ptr<TextServiceProfileEnum>& profiles) = 0;
    virtual int GetLanguageProfileDescription(const TextServiceProfile& profile,
                                              std::wstring& description) = 0;
    virtual int IsEnabledLanguageProfile(const TextServiceProfile& profile, bool& enabled) = 0;
    virtual int EnableLanguageProfile(const TextServiceProfile& profile, bool enable) = 0;
    virtual int SetDefaultLanguageProfile(const TextServiceProfile& profile) = 0;
    virtual int ActivateLanguageProfile(const TextServiceProfile& profile) = 0;
};

// The keyboard layouts, input-method editors and text-service profiles of the user.
class InputMethodStore {
public:
    virtual ~InputMethodStore() = default;

    // The loaded layouts in order; with a null list only their number.
    virtual int GetKeyboardLayoutList(std::vector<KeyboardLayout>* layouts) = 0;
    // The layout the calling thread types with.
    virtual KeyboardLayout GetKeyboardLayout() = 0;
    // The layout identifier of the active layout, 8 upper-case hex digits ("00000804").
    virtual std::wstring GetKeyboardLayoutName() = 0;
    // Loads a layout by its identifier; 0 on failure.
    virtual KeyboardLayout LoadKeyboardLayout(const std::wstring& layout_id, unsigned flags) = 0;
    virtual bool UnloadKeyboardLayout(KeyboardLayout layout) = 0;
    // The input-method editor's description; empty for a plain keyboard.
    virtual std::wstring GetImeDescription(KeyboardLayout layout) = 0;
    // Makes the layout the default input language of new programs.
    virtual bool SetDefaultInputLanguage(KeyboardLayout layout) = 0;
    // The error code of the last failed call.
    virtual int LastError() const = 0;

    // The text-service profile manager; a failure code when it cannot be created.
    virtual int CreateProfiles(std::unique_ptr<TextServiceProfiles>& profiles) = 0;
};

// Writes a layout handle as 8 upper-case hex digits ("E0200804").
std::wstring LayoutHandleText(KeyboardLayout layout);

} // namespace qs::sys
