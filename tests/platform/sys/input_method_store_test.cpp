/*
 * Tests the in-memory input method store and the functions that turn desktop input sources into
 * its contents. The store holds keyboard layouts, IME descriptions, text service profiles, a
 * default language and a log of changes. It can also be scripted to answer fixed counts or fail
 * chosen calls. xkb keyboards and ibus or fcitx engines are mapped to language ids, layout handles
 * and profiles; the fcitx and console keyboard files are read from temporary copies.
 */
#include "platform/sys/desktop_input_methods.h"
#include "platform/sys/memory_input_method_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qs::sys {
namespace {

TEST(MemoryInputMethodStore, LoadsUnloadsAndReportsLayouts) {
    MemoryInputMethodStore store;
    // The text "00000409" gives the handle 0x04090409: the language id is repeated in the high
    // word.
    store.AddLayout(L"00000409", L"", true);
    store.AddLayout(L"E0200804", L"微软拼音输入法", true);
    store.AddLayout(L"E0210804", L"郑码输入法", false);

    std::vector<KeyboardLayout> layouts;
    // The third layout was added with false and is not counted. Passing nullptr asks only for the
    // count.
    EXPECT_EQ(store.GetKeyboardLayoutList(nullptr), 2);
    EXPECT_EQ(store.GetKeyboardLayoutList(&layouts), 2);
    EXPECT_EQ(layouts, (std::vector<KeyboardLayout>{0x04090409, 0xE0200804}));
    EXPECT_EQ(store.GetKeyboardLayout(), 0x04090409u);
    EXPECT_EQ(store.GetKeyboardLayoutName(), L"00000409");
    EXPECT_EQ(store.GetImeDescription(0xE0200804), L"微软拼音输入法");
    EXPECT_EQ(store.GetImeDescription(0x04090409), L"");

    // Loading by the handle's text finds the installed IME; a language's own keyboard can be
    // loaded without being installed first; an unknown IME cannot.
    EXPECT_EQ(store.LoadKeyboardLayout(L"E0210804", kLayoutActivate), 0xE0210804u);
    EXPECT_EQ(store.GetKeyboardLayoutName(), L"E0210804");
    // A language's own keyboard, with zero as its high part, loads as 0x08040804 without being
    // added first.
    EXPECT_EQ(store.LoadKeyboardLayout(L"00000804", 0), 0x08040804u);
    // An unknown IME gives 0 and sets LastError to 2. Text that is not hex also gives 0.
    EXPECT_EQ(store.LoadKeyboardLayout(L"E0990804", 0), 0u);
    EXPECT_EQ(store.LastError(), 2);
    EXPECT_EQ(store.LoadKeyboardLayout(L"zz", 0), 0u);

    EXPECT_TRUE(store.UnloadKeyboardLayout(0xE0210804));
    EXPECT_FALSE(store.UnloadKeyboardLayout(0xE0210804));
    EXPECT_EQ(store.GetKeyboardLayout(), 0x04090409u);
    EXPECT_TRUE(store.SetDefaultInputLanguage(0x08040804));
    EXPECT_EQ(store.DefaultInputLanguage(), 0x08040804u);
    // Only successful changes are logged, in call order; the failed loads are absent.
    EXPECT_EQ(store.Changes(),
              (std::vector<std::string>{"load:E0210804", "load:08040804", "unload:E0210804",
                                        "default-lang:08040804"}));

    // Scripted: the second read of the list answers another count.
    store.layout_counts = {3, 2};
    EXPECT_EQ(store.GetKeyboardLayoutList(nullptr), 3);
    EXPECT_EQ(store.GetKeyboardLayoutList(&layouts), 2);
}

TEST(MemoryInputMethodStore, ProfilesEnableDefaultAndActivate) {
    MemoryInputMethodStore store;
    TextServiceProfile pinyin{"{tip}", 0x0804, "keyboard", true, "{pinyin}"};
    TextServiceProfile wubi{"{tip}", 0x0804, "keyboard", false, "{wubi}"};
    TextServiceProfile other{"{tip}", 0x0411, "keyboard", true, "{ime-jp}"};
    store.AddProfile(pinyin, L"微软拼音", true);
    store.AddProfile(wubi, L"微软五笔", false);
    store.AddProfile(other, L"日本語", true);

    std::unique_ptr<TextServiceProfiles> profiles;
    ASSERT_EQ(store.CreateProfiles(profiles), kResultOk);
    std::unique_ptr<TextServiceProfileEnum> list;
    // Enumerating language 0x0804 yields both Chinese profiles in the order they were added,
    // without the Japanese one.
    ASSERT_EQ(profiles->EnumLanguageProfiles(0x0804, list), kResultOk);
    TextServiceProfile seen;
    std::vector<std::string> guids;
    while (list->Next(seen) == kResultOk) {
        guids.push_back(seen.profile_guid);
    }
    EXPECT_EQ(guids, (std::vector<std::string>{"{pinyin}", "{wubi}"}));

    bool enabled = true;
    ASSERT_EQ(profiles->IsEnabledLanguageProfile(wubi, enabled), kResultOk);
    EXPECT_FALSE(enabled);
    // A disabled profile can be neither the default nor active.
    EXPECT_NE(profiles->SetDefaultLanguageProfile(wubi), kResultOk);
    EXPECT_EQ(profiles->EnableLanguageProfile(wubi, true), kResultOk);
    EXPECT_EQ(profiles->SetDefaultLanguageProfile(wubi), kResultOk);
    EXPECT_EQ(profiles->ActivateLanguageProfile(wubi), kResultOk);
    EXPECT_EQ(store.DefaultProfileDescription(0x0804), L"微软五笔");
    EXPECT_EQ(store.ActiveProfileDescription(0x0804), L"微软五笔");
    // Disabling pinyin drops it from the enabled descriptions, leaving wubi and the Japanese
    // profile.
    EXPECT_EQ(profiles->EnableLanguageProfile(pinyin, false), kResultOk);
    EXPECT_EQ(store.EnabledProfileDescriptions(),
              (std::vector<std::wstring>{L"微软五笔", L"日本語"}));

    // FailProfileChanges makes changes to that profile answer access denied. The enumeration
    // result and create_profiles_result make those calls fail, with list reset to null.
    store.FailProfileChanges(L"日本語");
    EXPECT_EQ(profiles->EnableLanguageProfile(other, false), kResultAccessDenied);
    store.SetEnumProfilesResult(kResultFail);
    EXPECT_EQ(profiles->EnumLanguageProfiles(0x0804, list), kResultFail);
    EXPECT_EQ(list, nullptr);
    store.create_profiles_result = kResultClassNotFound;
    EXPECT_EQ(store.CreateProfiles(profiles), kResultClassNotFound);
}

TEST(DesktopInputMethods, MapsSourcesToLanguagesLayoutsAndProfiles) {
    struct Case {
        DesktopInputSource source;
        std::uint16_t language;
    };
    // xkb layouts map by layout name with the "+variant" part ignored, and an unknown layout falls
    // back to 0x0409. ibus engines map by engine name.
    const Case cases[] = {
        {{"xkb", "us"}, 0x0409},
        {{"xkb", "de+nodeadkeys"}, 0x0407},
        {{"xkb", "hu"}, 0x040E},
        {{"xkb", "unknown"}, 0x0409},
        {{"ibus", "libpinyin"}, 0x0804},
        {{"ibus", "rime"}, 0x0804},
        {{"ibus", "mozc-jp"}, 0x0411},
        {{"ibus", "hangul"}, 0x0412},
        {{"ibus", "table:wubi-jidian86"}, 0x0804},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageOfSource(c.source), c.language) << c.source.id;
    }

    auto store = MakeStoreFromSources(
        {{"xkb", "us"}, {"ibus", "libpinyin"}, {"xkb", "us+dvorak"}, {"ibus", "rime"}});
    std::vector<KeyboardLayout> layouts;
    store->GetKeyboardLayoutList(&layouts);
    // The second US keyboard is another layout of English, not a language of its own; Chinese
    // gets its own keyboard because it has engines.
    EXPECT_EQ(layouts, (std::vector<KeyboardLayout>{0x04090409, 0x00010409, 0x08040804}));
    EXPECT_EQ(store->GetKeyboardLayoutName(), L"00000409");
    EXPECT_EQ(store->EnabledProfileDescriptions(),
              (std::vector<std::wstring>{L"libpinyin", L"rime"}));
    EXPECT_EQ(store->ActiveProfileDescription(0x0804), L"libpinyin");
}

TEST(DesktopInputMethods, ReadsTheConsoleKeyboardFile) {
    const auto file =
        std::filesystem::temp_directory_path() / ("qs_keyboard_" + std::to_string(::getpid()));
    // XKBLAYOUT and XKBVARIANT are comma lists matched by position, so "us,de" with ",nodeadkeys"
    // gives us and de+nodeadkeys.
    std::ofstream(file) << "# KEYBOARD CONFIGURATION FILE\nXKBMODEL=\"pc105\"\n"
                           "XKBLAYOUT=\"us,de\"\nXKBVARIANT=\",nodeadkeys\"\nXKBOPTIONS=\"\"\n";
    EXPECT_EQ(ReadKeyboardFile(file.string()),
              (std::vector<DesktopInputSource>{{"xkb", "us"}, {"xkb", "de+nodeadkeys"}}));
    std::filesystem::remove(file);
    EXPECT_TRUE(ReadKeyboardFile(file.string()).empty());

    // Whatever the desktop here offers, at least one keyboard comes back.
    EXPECT_FALSE(ReadDesktopInputSources(file.string(), file.string()).empty());
}

TEST(DesktopInputMethods, ReadsTheFirstFcitxGroup) {
    const auto file =
        std::filesystem::temp_directory_path() / ("qs_fcitx_profile_" + std::to_string(::getpid()));
    // Only the Groups/0 items are read, so mozc from Groups/1 is left out.
    // "keyboard-de-nodeadkeys" becomes de+nodeadkeys.
    std::ofstream(file) << "[Groups/0]\r\nName=Default\r\nDefault Layout=us\r\nDefaultIM=pinyin\r\n"
                           "\r\n[Groups/0/Items/0]\r\nName=keyboard-us\r\nLayout=\r\n"
                           "\r\n[Groups/0/Items/1]\r\nName=pinyin\r\nLayout=\r\n"
                           "\r\n[Groups/0/Items/2]\r\nName=keyboard-de-nodeadkeys\r\n"
                           "\r\n[Groups/1/Items/0]\r\nName=mozc\r\n"
                           "\r\n[GroupOrder]\r\n0=Default\r\n";
    // The input method fcitx5 types with once on (DefaultIM) comes first: it is the one in use.
    const auto sources = ReadFcitxProfile(file.string());
    EXPECT_EQ(sources, (std::vector<DesktopInputSource>{
                           {"fcitx", "pinyin"}, {"xkb", "us"}, {"xkb", "de+nodeadkeys"}}));
    EXPECT_EQ(LanguageOfSource(sources[0]), 0x0804);
    const auto store = MakeStoreFromSources(sources);
    // The first source is the Chinese engine, so the store's current layout is Chinese, not US.
    EXPECT_EQ(store->GetKeyboardLayoutName(), L"00000804");
    EXPECT_EQ(store->ActiveProfileDescription(0x0804), L"pinyin");
    std::filesystem::remove(file);
    EXPECT_TRUE(ReadFcitxProfile(file.string()).empty());
}

TEST(DesktopInputMethods, AnFcitxGroupListsTheInputMethodInUseFirst) {
    struct Case {
        const char* what;
        FcitxGroup group;
        std::vector<DesktopInputSource> expected;
    };
    // Each row gives a group's items and its named input method. The named one comes first when it
    // is in the group, keyboard or engine. Otherwise the first engine comes first, and the rest
    // keep their order.
    const Case table[] = {
        {"the one in use (on, or DefaultIM) first",
         {{"keyboard-us", "pinyin", "shuangpin"}, "shuangpin"},
         {{"fcitx", "shuangpin"}, {"xkb", "us"}, {"fcitx", "pinyin"}}},
        {"none named: the first engine",
         {{"keyboard-us", "pinyin"}, ""},
         {{"fcitx", "pinyin"}, {"xkb", "us"}}},
        {"one named that is not in the group: the first engine",
         {{"keyboard-de-nodeadkeys", "mozc"}, "pinyin"},
         {{"fcitx", "mozc"}, {"xkb", "de+nodeadkeys"}}},
        {"a keyboard in use (fcitx5 on with a keyboard)",
         {{"keyboard-us", "pinyin"}, "keyboard-us"},
         {{"xkb", "us"}, {"fcitx", "pinyin"}}},
        {"keyboards only: their order",
         {{"keyboard-us", "keyboard-de"}, ""},
         {{"xkb", "us"}, {"xkb", "de"}}},
        {"an empty group", {{}, "pinyin"}, {}},
    };
    for (const Case& c : table) {
        EXPECT_EQ(SourcesOfFcitxGroup(c.group), c.expected) << c.what;
    }
}

} // namespace
} // namespace qs::sys
