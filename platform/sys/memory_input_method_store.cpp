/*
 * Implements the input-method store in memory: installed and loaded keyboard layouts, the current
 * and default layout, and text-service profiles, with scripted failures and an ordered log of
 * changes. Layout data lives in the store itself. Profiles, per-language defaults, the change log
 * and profile failures live in a shared State that each MemoryProfiles from CreateProfiles holds
 * on to, so those objects keep working after the call returns. Every public method and every
 * profile operation takes State's recursive mutex, and that mutex also guards the store's own
 * layout fields. Failing layout calls record a code in last_error_ for LastError to read back,
 * while profile calls return result codes.
 */
#include "platform/sys/memory_input_method_store.h"

#include <algorithm>
#include <cwchar>

namespace qs::sys {

namespace {

// Fixed codes stored in last_error_ by the failing layout calls below.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorInvalidLayoutHandle = 1400;

// Descriptions are written into the change list as UTF-8 so tests can compare them.
std::string ToUtf8(const std::wstring& text) {
    // Each wchar_t is taken as one code point and encoded in one to four bytes; 0xE9 gives C3 A9,
    // and 0x4E2D gives E4 B8 AD.
    std::string out;
    for (const wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Accepts exactly eight hex digits in either case, so "e0201234" gives 0xE0201234; shorter text or
// any other character fails.
bool ParseHex32(const std::wstring& text, std::uint32_t& value) {
    if (text.size() != 8) {
        return false;
    }
    value = 0;
    for (const wchar_t c : text) {
        value <<= 4;
        if (c >= L'0' && c <= L'9') {
            value |= static_cast<std::uint32_t>(c - L'0');
        } else if (c >= L'a' && c <= L'f') {
            value |= static_cast<std::uint32_t>(c - L'a' + 10);
        } else if (c >= L'A' && c <= L'F') {
            value |= static_cast<std::uint32_t>(c - L'A' + 10);
        } else {
            return false;
        }
    }
    return true;
}

// The handle as eight uppercase hex digits, in UTF-8 for the change log.
std::string HandleText(KeyboardLayout layout) {
    return ToUtf8(LayoutHandleText(layout));
}

// Hands out its copied profiles one at a time. Once they are used up, Next keeps returning
// kResultFalse and leaves profile untouched.
class MemoryProfileEnum final : public TextServiceProfileEnum {
public:
    explicit MemoryProfileEnum(std::vector<TextServiceProfile> profiles)
        : profiles_(std::move(profiles)) {}

    int Next(TextServiceProfile& profile) override {
        if (next_ >= profiles_.size()) {
            return kResultFalse;
        }
        profile = profiles_[next_++];
        return kResultOk;
    }

private:
    std::vector<TextServiceProfile> profiles_;
    std::size_t next_ = 0;
};

// Holds State through a shared pointer, so it sees later changes made through the store, and its
// own changes show up in the store's inspection calls.
class MemoryProfiles final : public TextServiceProfiles {
public:
    explicit MemoryProfiles(std::shared_ptr<MemoryInputMethodStore::State> state)
        : state_(std::move(state)) {}

    // A scripted enum_result is returned before any filtering and leaves profiles null. Otherwise
    // the enumerator gets a copy of the matching profiles as they are now, unaffected by later
    // changes.
    int EnumLanguageProfiles(std::uint16_t language_id,
                             std::unique_ptr<TextServiceProfileEnum>& profiles) override {
        const std::lock_guard lock(state_->mutex);
        profiles.reset();
        if (state_->enum_result != kResultOk) {
            return state_->enum_result;
        }
        std::vector<TextServiceProfile> list;
        for (const auto& entry : state_->profiles) {
            if (entry.profile.language_id == language_id) {
                list.push_back(entry.profile);
            }
        }
        profiles = std::make_unique<MemoryProfileEnum>(std::move(list));
        return kResultOk;
    }

    int GetLanguageProfileDescription(const TextServiceProfile& profile,
                                      std::wstring& description) override {
        const std::lock_guard lock(state_->mutex);
        // Profiles are matched with SameProfile; an unknown one gives kResultFail and leaves the
        // output untouched.
        const auto* entry = Find(profile);
        if (entry == nullptr) {
            return kResultFail;
        }
        description = entry->description;
        return kResultOk;
    }

    int IsEnabledLanguageProfile(const TextServiceProfile& profile, bool& enabled) override {
        const std::lock_guard lock(state_->mutex);
        const auto* entry = Find(profile);
        if (entry == nullptr) {
            return kResultFail;
        }
        enabled = entry->enabled;
        return kResultOk;
    }

    // Checks run in order: an unknown profile fails, then a scripted failure for its description
    // is denied, and only after both is it changed and logged. Disabling also clears the active
    // mark, but enabling doesn't set it.
    int EnableLanguageProfile(const TextServiceProfile& profile, bool enable) override {
        const std::lock_guard lock(state_->mutex);
        auto* entry = Find(profile);
        if (entry == nullptr) {
            return kResultFail;
        }
        if (state_->failing_changes.count(entry->description) != 0) {
            return kResultAccessDenied;
        }
        entry->enabled = enable;
        if (!enable) {
            entry->profile.active = false;
        }
        state_->changes.push_back((enable ? "enable:" : "disable:") + ToUtf8(entry->description));
        return kResultOk;
    }

    // Only an enabled profile can become the default. The default is kept per language as the
    // profile's guid and replaces any earlier one.
    int SetDefaultLanguageProfile(const TextServiceProfile& profile) override {
        const std::lock_guard lock(state_->mutex);
        auto* entry = Find(profile);
        if (entry == nullptr || !entry->enabled) {
            return kResultFail;
        }
        if (state_->failing_changes.count(entry->description) != 0) {
            return kResultAccessDenied;
        }
        state_->default_profile[profile.language_id] = profile.profile_guid;
        state_->changes.push_back("default:" + ToUtf8(entry->description));
        return kResultOk;
    }

    // Activation is exclusive within a language: every profile of that language is cleared first
    // and then this one is set, so after the call exactly one profile of that language is active.
    int ActivateLanguageProfile(const TextServiceProfile& profile) override {
        const std::lock_guard lock(state_->mutex);
        auto* entry = Find(profile);
        if (entry == nullptr || !entry->enabled) {
            return kResultFail;
        }
        if (state_->failing_changes.count(entry->description) != 0) {
            return kResultAccessDenied;
        }
        for (auto& other : state_->profiles) {
            if (other.profile.language_id == profile.language_id) {
                other.profile.active = false;
            }
        }
        entry->profile.active = true;
        state_->changes.push_back("activate:" + ToUtf8(entry->description));
        return kResultOk;
    }

private:
    // Returns a pointer into state_->profiles, which is valid only while the lock is held and no
    // profile is added.
    MemoryInputMethodStore::Profile* Find(const TextServiceProfile& profile) {
        for (auto& entry : state_->profiles) {
            if (entry.profile.SameProfile(profile)) {
                return &entry;
            }
        }
        return nullptr;
    }

    std::shared_ptr<MemoryInputMethodStore::State> state_;
};

} // namespace

// The limit of 9 leaves room for eight digits plus the terminator, so 0xE0201234 gives "E0201234".
std::wstring LayoutHandleText(KeyboardLayout layout) {
    wchar_t text[9] = {};
    std::swprintf(text, 9, L"%08X", static_cast<unsigned>(layout));
    return text;
}

// Text that isn't exactly eight hex digits gives handle 0. A value whose upper half is zero has
// its low half copied upward, so "00001234" gives 0x12341234; any other value is used as it is.
KeyboardLayout LayoutHandleFromId(const std::wstring& layout_id) {
    std::uint32_t value = 0;
    if (!ParseHex32(layout_id, value)) {
        return 0;
    }
    if ((value >> 16) == 0) {
        return value << 16 | value; // a language's own keyboard: "00000804" → 08040804
    }
    return value;
}

// The State is created here and shared with every profile manager handed out later.
MemoryInputMethodStore::MemoryInputMethodStore() : state_(std::make_shared<State>()) {}

MemoryInputMethodStore::~MemoryInputMethodStore() = default;

// Sets the current layout without checking that it is installed or loaded.
void MemoryInputMethodStore::SetCurrentLayout(KeyboardLayout layout) {
    const std::lock_guard lock(state_->mutex);
    current_ = layout;
}

std::vector<KeyboardLayout> MemoryInputMethodStore::LoadedLayouts() const {
    const std::lock_guard lock(state_->mutex);
    return loaded_;
}

KeyboardLayout MemoryInputMethodStore::CurrentLayout() const {
    const std::lock_guard lock(state_->mutex);
    return current_;
}

KeyboardLayout MemoryInputMethodStore::DefaultInputLanguage() const {
    const std::lock_guard lock(state_->mutex);
    return default_language_;
}

std::vector<MemoryInputMethodStore::Profile> MemoryInputMethodStore::Profiles() const {
    const std::lock_guard lock(state_->mutex);
    return state_->profiles;
}

void MemoryInputMethodStore::SetEnumProfilesResult(int result) {
    const std::lock_guard lock(state_->mutex);
    state_->enum_result = result;
}

void MemoryInputMethodStore::FailProfileChanges(const std::wstring& description) {
    const std::lock_guard lock(state_->mutex);
    state_->failing_changes.insert(description);
}

std::vector<std::string> MemoryInputMethodStore::Changes() const {
    const std::lock_guard lock(state_->mutex);
    return state_->changes;
}

KeyboardLayout MemoryInputMethodStore::GetKeyboardLayout() {
    const std::lock_guard lock(state_->mutex);
    return current_;
}

int MemoryInputMethodStore::LastError() const {
    const std::lock_guard lock(state_->mutex);
    return last_error_;
}

// Each call records the layout as installed, even when the same id was added before. A loaded
// layout joins the loaded list only once, and the first one loaded becomes current if none is set;
// adding "00001234" loaded to an empty store makes 0x12341234 both loaded and current.
void MemoryInputMethodStore::AddLayout(const std::wstring& layout_id,
                                       const std::wstring& ime_description, bool loaded) {
    const std::lock_guard lock(state_->mutex);
    Layout layout{layout_id, LayoutHandleFromId(layout_id), ime_description};
    installed_.push_back(layout);
    if (loaded && std::find(loaded_.begin(), loaded_.end(), layout.handle) == loaded_.end()) {
        loaded_.push_back(layout.handle);
        if (current_ == 0) {
            current_ = layout.handle;
        }
    }
}

// Profiles are appended without a duplicate check, and Find returns the first match.
void MemoryInputMethodStore::AddProfile(const TextServiceProfile& profile,
                                        const std::wstring& description, bool enabled) {
    const std::lock_guard lock(state_->mutex);
    state_->profiles.push_back(Profile{profile, description, enabled});
}

std::vector<std::wstring> MemoryInputMethodStore::EnabledProfileDescriptions() const {
    const std::lock_guard lock(state_->mutex);
    std::vector<std::wstring> list;
    for (const auto& entry : state_->profiles) {
        if (entry.enabled) {
            list.push_back(entry.description);
        }
    }
    return list;
}

// Two steps: find the stored guid for the language, then the first profile of that language with
// that guid. If either is missing, the result is an empty string.
std::wstring MemoryInputMethodStore::DefaultProfileDescription(std::uint16_t language_id) const {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->default_profile.find(language_id);
    if (it == state_->default_profile.end()) {
        return {};
    }
    for (const auto& entry : state_->profiles) {
        if (entry.profile.language_id == language_id && entry.profile.profile_guid == it->second) {
            return entry.description;
        }
    }
    return {};
}

std::wstring MemoryInputMethodStore::ActiveProfileDescription(std::uint16_t language_id) const {
    const std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->profiles) {
        if (entry.profile.language_id == language_id && entry.profile.active) {
            return entry.description;
        }
    }
    return {};
}

// Takes no lock, since its callers hold state_->mutex. It matches the exact id text or, when the
// text is eight hex digits, the raw parsed value against a stored handle. That raw value isn't
// widened the way LayoutHandleFromId does it, so "00001234" matches by text only.
const MemoryInputMethodStore::Layout*
MemoryInputMethodStore::FindInstalled(const std::wstring& layout_id) const {
    std::uint32_t as_handle = 0;
    const bool is_hex = ParseHex32(layout_id, as_handle);
    for (const auto& layout : installed_) {
        if (layout.layout_id == layout_id || (is_hex && layout.handle == as_handle)) {
            return &layout;
        }
    }
    return nullptr;
}

const MemoryInputMethodStore::Layout*
MemoryInputMethodStore::FindInstalled(KeyboardLayout handle) const {
    for (const auto& layout : installed_) {
        if (layout.handle == handle) {
            return &layout;
        }
    }
    return nullptr;
}

// A scripted count from layout_counts is used once and then removed, taking the place of the
// loaded count. The copy is the loaded list cut to that count, so a larger count copies everything
// while the scripted count is still returned. A null pointer asks only for the count.
int MemoryInputMethodStore::GetKeyboardLayoutList(std::vector<KeyboardLayout>* layouts) {
    const std::lock_guard lock(state_->mutex);
    int count = static_cast<int>(loaded_.size());
    if (!layout_counts.empty()) {
        count = layout_counts.front();
        layout_counts.erase(layout_counts.begin());
    }
    if (layouts != nullptr) {
        layouts->assign(loaded_.begin(),
                        loaded_.begin() + std::min<std::size_t>(loaded_.size(), count));
    }
    return count;
}

std::wstring MemoryInputMethodStore::GetKeyboardLayoutName() {
    const std::lock_guard lock(state_->mutex);
    if (const Layout* layout = FindInstalled(current_)) {
        return layout->layout_id;
    }
    // For a handle that isn't installed and whose halves match, the low half alone is returned, so
    // 0x12341234 gives "00001234"; any other handle gives all eight digits.
    if ((current_ >> 16) == (current_ & 0xFFFF)) {
        return LayoutHandleText(current_ & 0xFFFF);
    }
    return LayoutHandleText(current_);
}

// Order: the scripted failure first, then a search of the installed layouts; an unknown id is
// added as installed with no IME description when it passes the check below. The handle joins the
// loaded list only once and becomes current only with kLayoutActivate. Every successful load is
// logged, repeats included.
KeyboardLayout MemoryInputMethodStore::LoadKeyboardLayout(const std::wstring& layout_id,
                                                          unsigned flags) {
    const std::lock_guard lock(state_->mutex);
    if (failing_loads.count(layout_id) != 0) {
        last_error_ = kErrorFileNotFound;
        return 0;
    }
    const Layout* layout = FindInstalled(layout_id);
    if (layout == nullptr) {
        const KeyboardLayout handle = LayoutHandleFromId(layout_id);
        // Every language's own keyboard ships with the system and can always be loaded.
        if (handle == 0 || (handle >> 16) != (handle & 0xFFFF)) {
            last_error_ = kErrorFileNotFound;
            return 0;
        }
        installed_.push_back(Layout{layout_id, handle, L""});
        // The pointer is taken after push_back, so any reallocation has already happened.
        layout = &installed_.back();
    }
    const KeyboardLayout handle = layout->handle;
    if (std::find(loaded_.begin(), loaded_.end(), handle) == loaded_.end()) {
        loaded_.push_back(handle);
    }
    if ((flags & kLayoutActivate) != 0) {
        current_ = handle;
    }
    state_->changes.push_back("load:" + HandleText(handle));
    return handle;
}

// The scripted failure is checked before membership. When the current layout is unloaded, the
// first remaining loaded layout becomes current, or 0 if none is left.
bool MemoryInputMethodStore::UnloadKeyboardLayout(KeyboardLayout layout) {
    const std::lock_guard lock(state_->mutex);
    if (failing_unloads.count(layout) != 0) {
        last_error_ = kErrorInvalidParameter;
        return false;
    }
    const auto it = std::find(loaded_.begin(), loaded_.end(), layout);
    if (it == loaded_.end()) {
        last_error_ = kErrorInvalidLayoutHandle;
        return false;
    }
    loaded_.erase(it);
    if (current_ == layout) {
        current_ = loaded_.empty() ? 0 : loaded_.front();
    }
    state_->changes.push_back("unload:" + HandleText(layout));
    return true;
}

// A layout that isn't installed, or was installed without an IME, gives an empty description.
std::wstring MemoryInputMethodStore::GetImeDescription(KeyboardLayout layout) {
    const std::lock_guard lock(state_->mutex);
    const Layout* installed = FindInstalled(layout);
    return installed == nullptr ? std::wstring() : installed->ime_description;
}

// Handle 0 is refused in the same way as a scripted failure. A success replaces the default and is
// logged even when the value is unchanged.
bool MemoryInputMethodStore::SetDefaultInputLanguage(KeyboardLayout layout) {
    const std::lock_guard lock(state_->mutex);
    if (fail_set_default_language || layout == 0) {
        last_error_ = kErrorInvalidParameter;
        return false;
    }
    default_language_ = layout;
    state_->changes.push_back("default-lang:" + HandleText(layout));
    return true;
}

// Queued results in create_profiles_results are used first, one per call; once the queue is empty,
// create_profiles_result answers every call. Any result other than kResultOk leaves profiles null.
int MemoryInputMethodStore::CreateProfiles(std::unique_ptr<TextServiceProfiles>& profiles) {
    const std::lock_guard lock(state_->mutex);
    profiles.reset();
    int result = create_profiles_result;
    if (!create_profiles_results.empty()) {
        result = create_profiles_results.front();
        create_profiles_results.erase(create_profiles_results.begin());
    }
    if (result != kResultOk) {
        return result;
    }
    profiles = std::make_unique<MemoryProfiles>(state_);
    return kResultOk;
}

} // namespace qs::sys
