#pragma once

#include "platform/sys/memory_input_method_store.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs::sys {

// One input source the desktop offers: a keyboard ("xkb", "de+nodeadkeys") or an input-method
// engine ("ibus", "libpinyin").
struct DesktopInputSource {
    std::string type;
    std::string id;
    bool operator==(const DesktopInputSource&) const = default;
};

// $XDG_CONFIG_HOME/fcitx5/profile, or ~/.config/fcitx5/profile.
std::string DefaultFcitxProfilePath();

// What the desktop offers, in its order (the first is the one in use): the GNOME input sources
// when that schema is installed and lists some, with the IBus preloaded engines added; else
// fcitx5's group (the running fcitx5's, else its profile's); else the keyboards of the console
// keyboard file (XKBLAYOUT, XKBVARIANT); else the US keyboard. A program that types through
// fcitx asks fcitx5 first.
std::vector<DesktopInputSource>
ReadDesktopInputSources(const std::string& keyboard_file = "/etc/default/keyboard",
                        const std::string& fcitx_profile = DefaultFcitxProfilePath());

// One group of fcitx5's input methods as fcitx5 names them ("keyboard-us", "pinyin"), in its
// order, and the one the candidate types with: fcitx5's first item is the keyboard it falls back
// to when switched off; switched on it uses `in_use` (the group's DefaultIM, or the current one
// of a running fcitx5 that is on).
struct FcitxGroup {
    std::vector<std::string> items;
    std::string in_use;
};

// The sources of a group, the one in use first (else the first engine, else the group's order):
// "keyboard-de-nodeadkeys" becomes the keyboard ("xkb", "de+nodeadkeys"), any other name an
// engine ("fcitx", name).
std::vector<DesktopInputSource> SourcesOfFcitxGroup(const FcitxGroup& group);

// The first group of an fcitx5 profile file (its items and DefaultIM); empty when there is none.
FcitxGroup ReadFcitxProfileGroup(const std::string& profile_file);

// Reads the input methods of the first group of an fcitx5 profile (SourcesOfFcitxGroup).
std::vector<DesktopInputSource> ReadFcitxProfile(const std::string& profile_file);

// The current group of the fcitx5 that runs on the session bus (org.fcitx.Fcitx5, its
// controller): its items, and the input method in use when fcitx5 is on (else the profile's
// DefaultIM of that group). Nothing when no fcitx5 answers within a second or there is no
// session bus.
std::optional<FcitxGroup> ReadRunningFcitx(const std::string& profile_file);

// Whether this program's toolkit types through fcitx (GTK_IM_MODULE or XMODIFIERS name it).
bool TypesThroughFcitx();

// Reads XKBLAYOUT and XKBVARIANT of a console keyboard file into keyboard sources.
std::vector<DesktopInputSource> ReadKeyboardFile(const std::string& keyboard_file);

// Builds the store for a list of sources: each keyboard becomes its language's keyboard layout
// (a second keyboard of a language gets a layout of its own, not a new language), each engine
// a text-service profile of its language (enabled; the first engine of a language active),
// and every language that has engines also gets its own keyboard so it is listed.
std::unique_ptr<MemoryInputMethodStore>
MakeStoreFromSources(const std::vector<DesktopInputSource>& sources);

// The Linux input-method store: what the desktop offers, held in memory. Restrictions made
// through it apply to this process's view only; the desktop's settings are never written.
std::unique_ptr<InputMethodStore> MakeDesktopInputMethodStore();

// The language id of a keyboard ("de" → 0x0407) or an engine ("libpinyin" → 0x0804);
// 0x0409 when unknown.
std::uint16_t LanguageOfSource(const DesktopInputSource& source);

// The desktop input methods that stand for a name of the input-method settings, as the engine
// ids their profiles are described by. The settings' defaults name the input methods that come
// with Windows, which no Linux input source is called: "微软" (the system's own input methods)
// stands for the Chinese engines that come with IBus and fcitx5 themselves (pinyin, bopomofo,
// shuangpin, five-stroke, chewing), "微软拼音" for their pinyin engines.
// Any other name stands for nothing more than itself (empty list).
std::vector<std::wstring> DesktopInputMethodsStandingFor(const std::wstring& name);

} // namespace qs::sys
