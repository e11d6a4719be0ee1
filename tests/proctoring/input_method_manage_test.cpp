/*
 * Tests CInputMethodManage against an in-memory input-method store that the test keeps a shared
 * pointer to, so it can reshape the store before the manager reads it and inspect it afterwards.
 * The usual order is construct, Refresh, ChangeInputMethodEnable, then SetInputMethodEnable.
 * Construction alone fills Languages(). Refresh reads each language's IMEs and profiles. The
 * change call keeps only entries matching the allowed list and picks a default. The restore brings
 * back what the last Refresh saw. Results are read from the store's recorded Changes strings, its
 * enabled, default and active profile queries, and the input.txt log under TestFolders.
 */
#include "proctoring/input_method_manage.h"

#include "foundation/text_helpers.h"
#include "platform/sys/desktop_input_methods.h"
#include "platform/sys/memory_input_method_store.h"
#include "test_folders.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using qs::sys::MemoryInputMethodStore;
using qs::sys::TextServiceProfile;
using Names = std::vector<std::wstring>;

// Builds a profile whose first and last strings both derive from guid, so "us" gives "{tip-us}"
// and "{us}". Calling it again with the same arguments yields an equal profile, which lets a test
// name an existing profile to the store.
TextServiceProfile Profile(std::uint16_t language, const std::string& guid, bool active) {
    return TextServiceProfile{"{tip-" + guid + "}", language, "keyboard", active, "{" + guid + "}"};
}

// English with a second layout, Chinese with four text-service profiles and two IMEs, and
// Japanese with one profile.
std::shared_ptr<MemoryInputMethodStore> DesktopStore() {
    // The two E0..0804 layouts carry descriptions and are what the manager reports as the Chinese
    // IMEs. F0020409 is a second English layout that must not create a language of its own.
    auto store = std::make_shared<MemoryInputMethodStore>();
    store->AddLayout(L"00000409", L"", true);
    store->AddLayout(L"F0020409", L"", true);
    store->AddLayout(L"00000804", L"", true);
    store->AddLayout(L"E0200804", L"谷歌拼音输入法", true);
    store->AddLayout(L"E0210804", L"微软拼音 ABC", true);
    store->AddLayout(L"00000411", L"", true);
    // The Chinese keyboard is current unless a test moves it, as the IME test does with an IME
    // layout.
    store->SetCurrentLayout(0x08040804);
    store->AddProfile(Profile(0x0409, "us", true), L"US keyboard", true);
    store->AddProfile(Profile(0x0804, "pinyin", true), L"微软拼音", true);
    store->AddProfile(Profile(0x0804, "wubi", false), L"微软五笔", true);
    store->AddProfile(Profile(0x0804, "sogou", false), L"搜狗拼音输入法", true);
    // QQ拼音 is added with false, so it lands in disabled_profiles and is left out of
    // kOriginallyEnabled.
    store->AddProfile(Profile(0x0804, "qq", false), L"QQ拼音", false);
    store->AddProfile(Profile(0x0411, "jp", true), L"Microsoft IME", true);
    return store;
}

// Takes the vector by value and sorts the copy, so comparisons ignore the order in which the store
// reports names.
Names Sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The five profiles DesktopStore adds as enabled; every restore is checked against this set.
const Names kOriginallyEnabled =
    Sorted({L"US keyboard", L"微软拼音", L"微软五笔", L"搜狗拼音输入法", L"Microsoft IME"});

TEST(InputMethodHelpers, MatchListsAndReadHex) {
    struct Match {
        const wchar_t* name;
        Names list;
        bool matches;
    };
    // Matching is by substring: any one entry suffices, and an empty list matches nothing. An
    // empty entry matches a non-empty name, while an empty name matches nothing. Matching is
    // case-sensitive, so "microsoft" misses "Microsoft IME".
    const Match matches[] = {
        {L"微软拼音", {L"微软"}, true}, {L"微软拼音", {L"搜狗", L"拼音"}, true},
        {L"微软拼音", {}, false},       {L"微软拼音", {L""}, true},
        {L"", {L"微软"}, false},        {L"Microsoft IME", {L"microsoft"}, false},
    };
    for (const auto& m : matches) {
        EXPECT_EQ(ContainsAnyEntry(m.name, m.list), m.matches) << WideToUtf8(m.name);
    }
    struct Hex {
        const wchar_t* text;
        unsigned value;
    };
    // Upper and lower hex digits both read, and empty text gives 0. Other characters do not stop
    // the reading: "0x1F" reads as 0x1F and "zz12" as 0x12.
    const Hex hexes[] = {{L"0804", 0x0804}, {L"0c0a", 0x0C0A}, {L"040E", 0x040E},
                         {L"", 0},          {L"0x1F", 0x1F},   {L"zz12", 0x12}};
    for (const auto& h : hexes) {
        EXPECT_EQ(HexTextToNumber(h.text), h.value) << WideToUtf8(h.text);
    }
}

// Languages are filled by the constructor, before any Refresh, in the order their layouts were
// added.
TEST(InputMethodManage, ReadsLanguagesImesAndProfiles) {
    TestFolders folders;
    auto store = DesktopStore();
    CInputMethodManage manage(store);
    ASSERT_EQ(manage.Languages().size(), 3u) << "F0020409 makes no language of its own";
    EXPECT_EQ(manage.Languages()[0].language_id, L"0409");
    EXPECT_EQ(manage.Languages()[1].language_id, L"0804");
    EXPECT_EQ(manage.Languages()[2].language_id, L"0411");

    // Refresh fills the per-language lists. For Chinese that means the two IME layouts, three
    // enabled profiles and QQ拼音 as the only disabled one.
    EXPECT_TRUE(manage.Refresh());
    const LanguageRecord& chinese = manage.Languages()[1];
    ASSERT_EQ(chinese.imes.size(), 2u);
    EXPECT_EQ(chinese.imes[0].layout_name, L"E0200804");
    EXPECT_EQ(chinese.imes[1].description, L"微软拼音 ABC");
    EXPECT_EQ(chinese.enabled_profiles.size(), 3u);
    ASSERT_EQ(chinese.disabled_profiles.size(), 1u);
    EXPECT_EQ(chinese.disabled_profiles[0].description, L"QQ拼音");
    EXPECT_TRUE(chinese.enabled_profiles[0].active);

    Names profiles;
    Names imes;
    std::wstring current;
    // Profiles come from every language, IMEs only from their layouts. current follows active
    // profiles in language order, so Japanese, added last, wins over English and Chinese.
    manage.GetInputMethodNameLists(profiles, imes, current);
    EXPECT_EQ(Sorted(profiles), kOriginallyEnabled);
    EXPECT_EQ(imes, (Names{L"谷歌拼音输入法", L"微软拼音 ABC"}));
    EXPECT_EQ(current, L"Microsoft IME") << "a later active profile overwrites an earlier";

    // Refresh writes each IME and each profile to input.txt, with disabled profiles marked by the
    // "--不可用" text.
    const std::string log = folders.Log("input.txt");
    EXPECT_NE(log.find("ime-name:谷歌拼音输入法"), std::string::npos);
    EXPECT_NE(log.find("QQ拼音\r\n"), std::string::npos);
    EXPECT_NE(log.find("--不可用"), std::string::npos);
}

TEST(InputMethodManage, RestrictsToTheAllowedListAndRestores) {
    struct Case {
        const char* what;
        bool with_imes;
        Names allowed;
        Names defaults;
        bool default_set;
        Names enabled_after;
        std::wstring default_profile; // of Chinese
        int unloaded;
        int no_setting_lines;
    };
    // Each case gives the allowed and default lists, then the expected results. Those are the
    // returned default flag, the enabled profiles afterwards, the Chinese default profile, the
    // number of "unload:" changes, and how often the no-setting message is logged. For example, in
    // the first case "微软" keeps 微软拼音 and 微软五笔, drops US keyboard, 搜狗 and Microsoft IME
    // (case-sensitive, no "微软" in it), and finds 微软拼音 as the default.
    const Case cases[] = {
        {"allowed 微软, default 微软拼音",
         false,
         {L"微软"},
         {L"微软拼音"},
         true,
         {L"微软拼音", L"微软五笔"},
         L"微软拼音",
         0,
         1},
        {"empty allowed list", true, {}, {L"微软拼音"}, false, {}, L"", 2, 3},
        {"nothing matches the default",
         false,
         {L"搜狗"},
         {L"微软拼音"},
         false,
         {L"搜狗拼音输入法"},
         L"",
         0,
         3},
        {"empty entry allows all",
         false,
         {L""},
         {L"五笔"},
         true,
         kOriginallyEnabled,
         L"微软五笔",
         0,
         1},
        {"an allowed IME becomes the default first",
         true,
         {L"微软"},
         {L"微软拼音"},
         true,
         {L"微软拼音", L"微软五笔"},
         L"",
         1,
         1},
    };
    for (const auto& c : cases) {
        TestFolders folders;
        auto store = DesktopStore();
        // Without the IME layouts the default must come from a profile. With them, the last case
        // expects 微软拼音 ABC to be taken as default before any profile, leaving the Chinese profile
        // default empty.
        if (!c.with_imes) {
            store->UnloadKeyboardLayout(0xE0200804);
            store->UnloadKeyboardLayout(0xE0210804);
        }
        CInputMethodManage manage(store);
        manage.Refresh();
        const auto layouts_before = store->LoadedLayouts();
        // Counting from here limits the unload count to the change call, excluding the unloads
        // done at setup.
        const auto changes_before = store->Changes().size();
        // Starts opposite to the expectation, so the check below proves the call wrote the flag
        // rather than leaving it.
        bool default_set = !c.default_set;
        EXPECT_TRUE(manage.ChangeInputMethodEnable(c.allowed, c.defaults, default_set)) << c.what;
        EXPECT_EQ(default_set, c.default_set) << c.what;
        EXPECT_EQ(Sorted(store->EnabledProfileDescriptions()), Sorted(c.enabled_after)) << c.what;
        EXPECT_EQ(store->DefaultProfileDescription(0x0804), c.default_profile) << c.what;
        const auto changes = store->Changes();
        EXPECT_EQ(std::count_if(changes.begin() + changes_before, changes.end(),
                                [](const std::string& s) { return s.starts_with("unload:"); }),
                  c.unloaded)
            << c.what;
        EXPECT_EQ(CountOf(folders.Log("input.txt"), "没有可用的输入法设置"), c.no_setting_lines)
            << c.what;

        // The restore must re-enable the five original profiles, make 微软拼音 active again and reload
        // every layout that was loaded before the change, whatever the case removed.
        manage.SetInputMethodEnable();
        EXPECT_EQ(Sorted(store->EnabledProfileDescriptions()), kOriginallyEnabled) << c.what;
        EXPECT_EQ(store->ActiveProfileDescription(0x0804), L"微软拼音") << c.what;
        for (const auto layout : layouts_before) {
            const auto now = store->LoadedLayouts();
            EXPECT_NE(std::find(now.begin(), now.end(), layout), now.end()) << c.what;
        }
        // The restore emptied what it brought back: a second one changes nothing.
        const auto count = store->Changes().size();
        manage.SetInputMethodEnable();
        EXPECT_EQ(store->Changes().size(), count) << c.what;
    }
}

TEST(InputMethodManage, IMEsAreUnloadedAndTheCurrentOneComesBackAsDefault) {
    TestFolders folders;
    auto store = DesktopStore();
    // An IME is current here, so the restore must bring that IME back rather than the Chinese
    // keyboard.
    store->SetCurrentLayout(0xE0200804);
    CInputMethodManage manage(store);
    manage.Refresh();
    bool default_set = false;
    manage.ChangeInputMethodEnable({L"微软"}, {L"微软拼音"}, default_set);
    // English comes first and has only its profile to turn off; then Chinese: its own
    // keyboard as default, the IME not allowed out, the allowed one in as default.
    const auto all_changes = store->Changes();
    // Only the first five changes are compared; later entries from Japanese and other languages
    // are not pinned.
    ASSERT_GE(all_changes.size(), 5u);
    const std::vector<std::string> changes(all_changes.begin(), all_changes.begin() + 5);
    EXPECT_EQ(changes, (std::vector<std::string>{"disable:US keyboard", "load:08040804",
                                                 "default-lang:08040804", "unload:E0200804",
                                                 "load:E0210804"}));
    // The allowed IME loaded last, 微软拼音 ABC's layout, ends up as the default input language.
    EXPECT_EQ(store->DefaultInputLanguage(), 0xE0210804u);

    manage.SetInputMethodEnable();
    EXPECT_EQ(store->DefaultInputLanguage(), 0xE0200804u) << "the IME in use before";
    EXPECT_EQ(store->CurrentLayout(), 0xE0200804u);
}

// Disables 微软五笔 through a second profiles object between two Refreshes. The second Refresh
// replaces the saved state, so the restore leaves 微软五笔 off.
TEST(InputMethodManage, RestoreBringsBackWhatTheLastRefreshSaw) {
    TestFolders folders;
    auto store = DesktopStore();
    CInputMethodManage manage(store);
    manage.Refresh();
    std::unique_ptr<qs::sys::TextServiceProfiles> profiles;
    ASSERT_EQ(store->CreateProfiles(profiles), qs::sys::kResultOk);
    ASSERT_EQ(profiles->EnableLanguageProfile(Profile(0x0804, "wubi", false), false),
              qs::sys::kResultOk);
    manage.Refresh();
    bool default_set = false;
    manage.ChangeInputMethodEnable({}, {}, default_set);
    manage.SetInputMethodEnable();
    auto expected = kOriginallyEnabled;
    expected.erase(std::find(expected.begin(), expected.end(), L"微软五笔"));
    EXPECT_EQ(Sorted(store->EnabledProfileDescriptions()), expected);
}

// The first language read is English, so only its profile manager is missing. The call then
// returns false, but Chinese and Japanese are still restricted.
TEST(InputMethodManage, LanguageWithoutTextServicesDoesNotStopTheOthers) {
    TestFolders folders;
    auto store = DesktopStore();
    store->UnloadKeyboardLayout(0xE0200804);
    store->UnloadKeyboardLayout(0xE0210804);
    CInputMethodManage manage(store);
    // The first language's text-service manager cannot be created.
    store->create_profiles_results = {qs::sys::kResultClassNotFound};
    manage.Refresh();
    EXPECT_EQ(manage.Languages()[0].profiles, nullptr);
    bool default_set = false;
    EXPECT_FALSE(manage.ChangeInputMethodEnable({L"微软"}, {L"微软拼音"}, default_set));
    auto enabled = store->EnabledProfileDescriptions();
    EXPECT_EQ(Sorted(enabled), Sorted({L"US keyboard", L"微软拼音", L"微软五笔"}))
        << "later languages are restricted too";
    EXPECT_EQ(std::count(enabled.begin(), enabled.end(), L"US keyboard"), 1)
        << "the unreadable language is left as it was";

    manage.SetInputMethodEnable();
    EXPECT_EQ(Sorted(store->EnabledProfileDescriptions()), kOriginallyEnabled);
    // The failed creation is written to input.txt.
    EXPECT_NE(folders.Log("input.txt").find("CoCreateInstance failur"), std::string::npos);
}

// US keyboard refuses to be disabled and the 谷歌 IME refuses to unload. Both failures are logged
// with the item's name and error, and the call still returns true.
TEST(InputMethodManage, FailedChangesAreLoggedAndTheWalkGoesOn) {
    TestFolders folders;
    auto store = DesktopStore();
    store->FailProfileChanges(L"US keyboard");
    store->failing_unloads = {0xE0200804};
    CInputMethodManage manage(store);
    manage.Refresh();
    bool default_set = false;
    // "微软拼音" is the allowed entry, so 微软五笔 goes off because it does not contain it, while 微软拼音
    // stays.
    EXPECT_TRUE(manage.ChangeInputMethodEnable({L"微软拼音"}, {L"微软拼音"}, default_set));
    EXPECT_EQ(Sorted(store->EnabledProfileDescriptions()), Sorted({L"US keyboard", L"微软拼音"}));
    const std::string log = folders.Log("input.txt");
    EXPECT_NE(log.find("name:[US keyboard],err:[EnableLanguageProfile failure]"),
              std::string::npos);
    EXPECT_NE(log.find("name:[谷歌拼音输入法],err:[UnloadKeyboardLayout failure]"),
              std::string::npos);
}

// Each count list makes the layout-list read fail in a different way, named by the logged message.
// After that the manager has no languages: Refresh still succeeds, the change call succeeds
// without setting a default, and the restore touches nothing.
TEST(InputMethodManage, BadLayoutListsMakeNoLanguages) {
    struct Case {
        std::vector<int> counts;
        const char* message;
    };
    const Case cases[] = {
        {{0}, "GetKeyboardLayoutList 获取size为0"},
        {{6, 5}, "GetKeyboardLayoutList 两次获取的size不一致"},
        {{1 << 30}, "HKL list new failure"},
    };
    for (const auto& c : cases) {
        TestFolders folders;
        auto store = DesktopStore();
        store->layout_counts = c.counts;
        CInputMethodManage manage(store);
        EXPECT_TRUE(manage.Languages().empty());
        EXPECT_TRUE(manage.Refresh());
        // With no languages, not even the empty entry, which otherwise matches everything, finds
        // an input method.
        EXPECT_FALSE(manage.HasAllowedInputMethod({L""}));
        bool default_set = true;
        EXPECT_TRUE(manage.ChangeInputMethodEnable({L"微软"}, {L"微软拼音"}, default_set));
        EXPECT_FALSE(default_set);
        manage.SetInputMethodEnable();
        EXPECT_TRUE(store->Changes().empty());
        EXPECT_NE(
            folders.Log("input.txt")
                .find(std::string("fun:[CInputMethodManage::InitAllLanguage],lastcode:[0],err:[") +
                      c.message + "]"),
            std::string::npos);
    }
}

// IMEs count as well as profiles: "谷歌" matches only an IME. A disabled profile does not count, so
// "QQ" finds nothing. An empty list finds nothing, while an empty entry finds anything.
TEST(InputMethodManage, TellsWhetherAnAllowedInputMethodExists) {
    TestFolders folders;
    auto store = DesktopStore();
    CInputMethodManage manage(store);
    manage.Refresh();
    struct Case {
        Names allowed;
        bool found;
    };
    const Case cases[] = {
        {{L"微软"}, true}, {{L"不存在"}, false}, {{}, false},
        {{L""}, true},     {{L"QQ"}, false},     {{L"谷歌"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manage.HasAllowedInputMethod(c.allowed), c.found)
            << (c.allowed.empty() ? "(empty)" : WideToUtf8(c.allowed[0]));
    }
    // An oversized list is cut, with a note in the log, and still works.
    Names huge(5000, L"不存在");
    // Only the first entry can match, so the check still succeeds after the list is cut to 256.
    huge[0] = L"微软";
    EXPECT_TRUE(manage.HasAllowedInputMethod(huge));
    EXPECT_NE(folders.Log("input.txt").find("allowed list of 5000 entries cut to 256"),
              std::string::npos);
}

// The settings' default lists name the input methods that come with Windows ("微软",
// "微软拼音"), which no Linux input source is called. They stand for the Chinese engines that
// come with the desktop's input-method frameworks, the pinyin ones for the default; another
// engine (a proprietary one here) is no more allowed than a third-party IME on Windows.
TEST(InputMethodManage, TheDefaultListsStandForTheDesktopsOwnChineseInputMethods) {
    using qs::sys::DesktopInputSource;
    // madeDefault names the engine expected as the Chinese default after the change call, or is
    // null when none is set.
    struct Case {
        const char* name;
        std::vector<DesktopInputSource> sources;
        bool allowed;
        const wchar_t* madeDefault; // the engine made the Chinese default, or null
    };
    const Case cases[] = {
        {"GNOME with IBus pinyin and a proprietary engine",
         {{"xkb", "us"}, {"ibus", "sogoupinyin"}, {"ibus", "libpinyin"}},
         true,
         L"libpinyin"},
        {"fcitx5 with its pinyin", {{"xkb", "us"}, {"fcitx", "pinyin"}}, true, L"pinyin"},
        {"fcitx5 with its five-stroke only", {{"xkb", "us"}, {"fcitx", "wbx"}}, true, nullptr},
        {"a proprietary engine only", {{"xkb", "us"}, {"fcitx", "sogoupinyin"}}, false, nullptr},
        {"a keyboard only", {{"xkb", "us"}}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolders folders;
        std::shared_ptr<MemoryInputMethodStore> store = qs::sys::MakeStoreFromSources(c.sources);
        CInputMethodManage manage(store);
        manage.Refresh();
        EXPECT_EQ(manage.HasAllowedInputMethod({L"微软"}), c.allowed);

        bool defaultSet = false;
        manage.ChangeInputMethodEnable({L"微软"}, {L"微软拼音"}, defaultSet);
        // Only pinyin engines qualify as the default: five-stroke alone is allowed but sets none.
        EXPECT_EQ(defaultSet, c.madeDefault != nullptr);
        if (c.madeDefault != nullptr) {
            EXPECT_EQ(store->DefaultProfileDescription(0x0804), c.madeDefault);
        }
        // A proprietary engine must never stay enabled, even in cases where another engine is
        // allowed.
        for (const std::wstring& enabled : store->EnabledProfileDescriptions()) {
            EXPECT_NE(enabled, L"sogoupinyin");
        }
    }
}

// No Refresh is called, so construction alone is enough to name the current language and input
// method. Both outputs start as "stale" to show that each is always overwritten.
TEST(InputMethodManage, NamesTheCurrentLanguageAndInputMethod) {
    struct Case {
        std::wstring layout;
        const wchar_t* language;
        const wchar_t* input_method;
    };
    // The input method is the language's active profile, so the Chinese keyboard and the 谷歌 IME
    // both name 微软拼音. A language without profiles yields an empty name, and the layout added with
    // false yields "未知".
    const Case cases[] = {
        {L"0000040E", L"匈牙利语", L""},
        {L"00000804", L"中文简体(中国)", L"微软拼音"},
        {L"E0200804", L"中文简体(中国)", L"微软拼音"},
        {L"00000422", L"未知", L""},
        {L"00000409", L"英语", L"US keyboard"},
    };
    for (const auto& c : cases) {
        TestFolders folders;
        auto store = DesktopStore();
        store->AddLayout(L"0000040E", L"", true);
        store->AddLayout(L"00000422", L"", false);
        store->SetCurrentLayout(qs::sys::LayoutHandleFromId(c.layout));
        CInputMethodManage manage(store);
        std::wstring language = L"stale";
        std::wstring input_method = L"stale";
        manage.GetCurrentInputMethod(language, input_method);
        EXPECT_EQ(language, c.language) << WideToUtf8(c.layout);
        EXPECT_EQ(input_method, c.input_method) << WideToUtf8(c.layout);
    }
}

TEST(InputMethodManage, NamesFcitxPinyinAsTheCurrentInputMethodWhenFcitxTypesWithIt) {
    // fcitx5's group lists the keyboard it falls back to first; the one it types with when on
    // is what the exam toolbar names, as IBus's engine is.
    TestFolders folders;
    // The group lists the US keyboard first but marks pinyin as in use, and the expected current
    // input method is pinyin.
    const auto sources =
        qs::sys::SourcesOfFcitxGroup({{"keyboard-us", "pinyin"}, /*in_use=*/"pinyin"});
    std::shared_ptr<MemoryInputMethodStore> store = qs::sys::MakeStoreFromSources(sources);
    CInputMethodManage manage(store);
    manage.Refresh();
    bool defaultSet = false;
    manage.ChangeInputMethodEnable({L"微软"}, {L"微软拼音"}, defaultSet);
    EXPECT_TRUE(defaultSet);
    std::wstring language;
    std::wstring input_method;
    manage.GetCurrentInputMethod(language, input_method);
    EXPECT_EQ(language, L"中文简体(中国)");
    EXPECT_EQ(input_method, L"pinyin");
}

// A profile name records "default" then "activate". An IME name makes its layout both current and
// the default input language.
TEST(InputMethodManage, SwitchesToTheNamedDefault) {
    TestFolders folders;
    auto store = DesktopStore();
    CInputMethodManage manage(store);
    manage.Refresh();
    manage.SetDefaultKeyboardLayout(L"微软五笔");
    EXPECT_EQ(store->Changes(),
              (std::vector<std::string>{"default:微软五笔", "activate:微软五笔"}));
    manage.SetDefaultKeyboardLayout(L"谷歌拼音输入法");
    EXPECT_EQ(store->CurrentLayout(), 0xE0200804u);
    EXPECT_EQ(store->DefaultInputLanguage(), 0xE0200804u);
    const auto count = store->Changes().size();
    manage.SetDefaultKeyboardLayout(L"微软"); // names must be equal, not contained
    EXPECT_EQ(store->Changes().size(), count);
}

} // namespace
