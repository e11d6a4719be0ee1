#pragma once

#include "platform/sys/input_method_store.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qs::sys {

// The input-method state held in memory: the installed layouts (with their IME description),
// the loaded ones in order, the current and default layout, and the text-service profiles
// with their enabled, active and default marks. It is the test fake, and the Linux back-end
// seeds one from what the desktop offers (desktop_input_methods.h): changes then stay in
// this process and are never written to the desktop's own settings.
//
// Failures can be scripted, so every error path of a caller can be reached. Like the system
// facility it stands for, it may be used from several threads: one lock guards the whole state.
class MemoryInputMethodStore final : public InputMethodStore {
public:
    struct Layout {
        std::wstring layout_id; // 8 hex digits, as LoadKeyboardLayout takes it
        KeyboardLayout handle = 0;
        std::wstring ime_description;
    };
    struct Profile {
        TextServiceProfile profile;
        std::wstring description;
        bool enabled = true;
    };

    MemoryInputMethodStore();
    ~MemoryInputMethodStore() override;

    // Set-up: an installed layout (loaded when `loaded`), and a text-service profile.
    void AddLayout(const std::wstring& layout_id, const std::wstring& ime_description, bool loaded);
    void AddProfile(const TextServiceProfile& profile, const std::wstring& description,
                    bool enabled);
    void SetCurrentLayout(KeyboardLayout layout);

    // Inspection.
    std::vector<KeyboardLayout> LoadedLayouts() const;
    KeyboardLayout CurrentLayout() const;
    KeyboardLayout DefaultInputLanguage() const;
    std::vector<Profile> Profiles() const;
    std::vector<std::wstring> EnabledProfileDescriptions() const;
    std::wstring DefaultProfileDescription(std::uint16_t language_id) const;
    std::wstring ActiveProfileDescription(std::uint16_t language_id) const;

    // Scripted failures.
    std::vector<int> layout_counts; // counts answered by the next GetKeyboardLayoutList calls
    int create_profiles_result = kResultOk;
    std::vector<int> create_profiles_results; // answered, in order, before the one above
    std::set<std::wstring> failing_loads;     // layout ids whose load fails
    std::set<KeyboardLayout> failing_unloads; // handles whose unload fails
    bool fail_set_default_language = false;
    void SetEnumProfilesResult(int result);
    // Descriptions whose enable, disable, default or activation fails.
    void FailProfileChanges(const std::wstring& description);

    // Every change in order, for tests: "load:E0200804", "unload:E0200804",
    // "default-lang:08040804", "enable:desc", "disable:desc", "default:desc", "activate:desc".
    std::vector<std::string> Changes() const;

    int GetKeyboardLayoutList(std::vector<KeyboardLayout>* layouts) override;
    KeyboardLayout GetKeyboardLayout() override;
    std::wstring GetKeyboardLayoutName() override;
    KeyboardLayout LoadKeyboardLayout(const std::wstring& layout_id, unsigned flags) override;
    bool UnloadKeyboardLayout(KeyboardLayout layout) override;
    std::wstring GetImeDescription(KeyboardLayout layout) override;
    bool SetDefaultInputLanguage(KeyboardLayout layout) override;
    int LastError() const override;
    int CreateProfiles(std::unique_ptr<TextServiceProfiles>& profiles) override;

    // Shared with the profile manager objects handed out, which may outlive a call.
    struct State {
        mutable std::recursive_mutex mutex;
        std::vector<Profile> profiles;
        std::map<std::uint16_t, std::string> default_profile; // language → profile guid
        std::vector<std::string> changes;
        int enum_result = kResultOk;
        std::set<std::wstring> failing_changes;
    };

private:
    const Layout* FindInstalled(const std::wstring& layout_id) const;
    const Layout* FindInstalled(KeyboardLayout handle) const;

    std::vector<Layout> installed_;
    std::vector<KeyboardLayout> loaded_;
    KeyboardLayout current_ = 0;
    KeyboardLayout default_language_ = 0;
    int last_error_ = 0;
    std::shared_ptr<State> state_;
};

// The handle a layout identifier loads as: "00000804" gives 08040804, an identifier with a
// layout part of its own ("E0200804") gives that value.
KeyboardLayout LayoutHandleFromId(const std::wstring& layout_id);

} // namespace qs::sys
