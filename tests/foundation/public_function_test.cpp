/*
 * Exercises CPublicFunction's settings against files in scratch program and data folders. It
 * covers switches and values read from config.ini and written back into it, enciphered fields
 * deciphered through the shared fixtures, and the skip-flag cache that outlives the file. It also
 * checks the mirror URLs and the virtual camera list, and the registry switches backed by a file
 * store with injected failures. A derived fixture swaps in a recording key synthesizer and a debug
 * sink to check how held keys are released and logged.
 */
#include "foundation/public_function.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/time_helpers.h"
#include "platform/win/debug_output.h"
#include "platform/win/key_synthesizer.h"
#include "platform/win/registry_store.h"
#include "tests/foundation/cipher_fixtures.h"
#include "tests/support/scoped_test_folders.h"

namespace fs = std::filesystem;
using qs::win::KeyEvent;

namespace {

class PublicFunctionTest : public ::testing::Test {
protected:
    // The skip-flag cache is reset here and in TearDown because, once filled, it ignores later
    // edits to config.ini and would carry one test's flags into the next.
    void SetUp() override {
        folders_.InstallProgramResource("security.ini");
        fixtures_ = LoadCipherFixtures();
        CPublicFunction::ResetSkipFlagCacheForTesting();
    }
    // Injected registry failures are cleared too, so a failure set by one test cannot make a later
    // test's reads or writes fail.
    void TearDown() override {
        CPublicFunction::ResetSkipFlagCacheForTesting();
        qs::win::RegistryStore::ClearInjectedFailures();
    }
    void WriteConfig(const std::string& text) { folders_.WriteProgramFile("config.ini", text); }
    std::string Config() { return ScopedTestFolders::ReadFile(folders_.Program() / "config.ini"); }
    // fixtures_.at throws for a name not in the loaded fixtures, so a misspelt fixture name fails
    // the test instead of yielding an empty value.
    std::string Enciphered(const std::string& name) { return fixtures_.at(name).value; }
    // Log files are named with an eight-digit date and an underscore, so the name after the first
    // 9 characters is compared: "20240301_chs.txt".substr(9) is "chs.txt". The first match in the
    // data folder's log folder is returned, or an empty string when none matches.
    std::string Log(const std::string& name) {
        for (const auto& entry : fs::directory_iterator(folders_.Data() / "log")) {
            const std::string file = entry.path().filename().string();
            if (file.size() > 9 && file.substr(9) == name) {
                return ScopedTestFolders::ReadFile(entry.path());
            }
        }
        return {};
    }

    ScopedTestFolders folders_;
    std::map<std::string, CipherFixture> fixtures_;
};

TEST_F(PublicFunctionTest, SwitchesFallBackToTheirDefaults) {
    // No config.ini at all, then an empty one: IS_QV and IS_DSHOW are on, the rest off.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(CPublicFunction::GetIsQv());
        EXPECT_TRUE(CPublicFunction::GetIsDShow());
        EXPECT_FALSE(CPublicFunction::GetIsDShowFlag());
        EXPECT_FALSE(CPublicFunction::GetIsNds());
        EXPECT_FALSE(CPublicFunction::GetProxyEnabled());
        EXPECT_FALSE(CPublicFunction::GetIsDirectShow());
        EXPECT_EQ(CPublicFunction::GetFfmpegTimeout(), 5);
        EXPECT_TRUE(CPublicFunction::GetSavedDnsList().empty());
        EXPECT_FALSE(CPublicFunction::IsMirrorEnabled());
        EXPECT_EQ(CPublicFunction::GetMirrorDomainUrl(), "");
        EXPECT_TRUE(CPublicFunction::GetCheckSkipFlags().empty());
        EXPECT_TRUE(CPublicFunction::GetVirtualCameraList().empty());
        WriteConfig("");
    }
    // Section and key names match case-insensitively ("is_qv", "FIELD = 0"), a quoted "1" counts
    // as on, and 2 turns IS_DIRECTSHOW on.
    WriteConfig("[is_qv]\nfield=0\n[IS_DSHOW]\nFIELD = 0\n[PROXY]\nfield=\"1\"\n"
                "[IS_DIRECTSHOW]\nfield=2\n[IS_NDS]\nfield=1\n");
    EXPECT_FALSE(CPublicFunction::GetIsQv());
    EXPECT_FALSE(CPublicFunction::GetIsDShow());
    EXPECT_TRUE(CPublicFunction::GetProxyEnabled());
    EXPECT_TRUE(CPublicFunction::GetIsDirectShow());
    EXPECT_TRUE(CPublicFunction::GetIsNds());
}

// An empty value and any value of 0 or below all give 5 seconds; only a positive number is taken
// as it is.
TEST_F(PublicFunctionTest, FfmpegTimeoutBelowOneIsFiveSeconds) {
    const std::pair<const char*, int> cases[] = {
        {"", 5},
        {"[FM_TIMEOUT]\nfield=0\n", 5},
        {"[FM_TIMEOUT]\nfield=-3\n", 5},
        {"[FM_TIMEOUT]\nfield=12\n", 12},
        {"[FM_TIMEOUT]\nfield=\n", 5},
    };
    for (const auto& [config, seconds] : cases) {
        WriteConfig(config);
        EXPECT_EQ(CPublicFunction::GetFfmpegTimeout(), seconds) << config;
    }
}

TEST_F(PublicFunctionTest, WritersKeepTheRestOfTheFile) {
    WriteConfig("; exam settings\r\n[IS_QV]\r\nfield=0\r\n[IS_DSHOW]\r\nfield=1\r\n");
    // ToggleIsDShow flips IS_DSHOW only while IS_DSHOW_FLAG is set, so this first call changes
    // nothing.
    CPublicFunction::ToggleIsDShow();
    EXPECT_TRUE(CPublicFunction::GetIsDShow()) << "the flag is off, so nothing flips";
    CPublicFunction::SetIsDShowFlag(1);
    CPublicFunction::ToggleIsDShow();
    EXPECT_FALSE(CPublicFunction::GetIsDShow());
    CPublicFunction::ToggleIsDShow();
    EXPECT_TRUE(CPublicFunction::GetIsDShow());
    CPublicFunction::SetIsNds(1);
    // The leading comment line and the existing sections stay as written, and the two new sections
    // are added after them with CRLF line ends.
    EXPECT_EQ(Config(), "; exam settings\r\n[IS_QV]\r\nfield=0\r\n[IS_DSHOW]\r\nfield=1\r\n"
                        "[IS_DSHOW_FLAG]\r\nfield=1\r\n[IS_NDS]\r\nfield=1\r\n");
}

TEST_F(PublicFunctionTest, DnsListDropsPartsWithoutAmpersand) {
    // Entries are separated by "||" and each is split at '&' into interface id and name servers;
    // "broken" has no '&' and is dropped.
    CPublicFunction::SetSavedDnsList(L"{1234-abcd}&8.8.8.8,114.114.114.114||broken");
    const std::vector<DnsEntry> entries = CPublicFunction::GetSavedDnsList();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].interfaceId, "{1234-abcd}");
    EXPECT_EQ(entries[0].nameServers, "8.8.8.8,114.114.114.114");
    // "b&" keeps an empty server list and "&x" an empty interface id, so only the presence of '&'
    // decides whether an entry is kept.
    CPublicFunction::SetSavedDnsList(L"a&1.1.1.1||b&||&x");
    const std::vector<DnsEntry> three = CPublicFunction::GetSavedDnsList();
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[1].interfaceId, "b");
    EXPECT_EQ(three[1].nameServers, "");
    EXPECT_EQ(three[2].interfaceId, "");
}

TEST_F(PublicFunctionTest, InputMethodsDecipherPiecesAndDropBadOnes) {
    // USE_INPUT holds enciphered names separated by '|'. A piece that cannot be deciphered is
    // dropped, and the output vector is refilled, so "stale" does not survive.
    WriteConfig("[USE_INPUT]\nfield=" + Enciphered("input_sogou") + "|garbage|" +
                Enciphered("input_pinyin") +
                "\n[DEFAULT_INPUT]\nfield=" + Enciphered("input_pinyin") + "\n");
    std::vector<std::wstring> allowed = {L"stale"};
    std::vector<std::wstring> defaults;
    CPublicFunction::GetInputMethodSettings(allowed, defaults);
    EXPECT_EQ(allowed, (std::vector<std::wstring>{L"搜狗输入法", L"微软拼音"}));
    EXPECT_EQ(defaults, (std::vector<std::wstring>{L"微软拼音"}));

    // When no piece of USE_INPUT can be deciphered, the allowed list falls back to the single name
    // 微软. With no DEFAULT_INPUT section, the defaults come out as 微软拼音.
    WriteConfig("[USE_INPUT]\nfield=garbage\n");
    CPublicFunction::GetInputMethodSettings(allowed, defaults);
    EXPECT_EQ(allowed, (std::vector<std::wstring>{L"微软"}));
    EXPECT_EQ(defaults, (std::vector<std::wstring>{L"微软拼音"}));
}

TEST_F(PublicFunctionTest, SkipFlagsSkipMarkedItemsOnly) {
    WriteConfig("[JUMP_ALL]\nfield=" + Enciphered("skip_items_2_and_9") + "\n");
    // The flags form one bool per check item, ten here, where true means the item is skipped.
    const std::vector<bool> flags = CPublicFunction::GetCheckSkipFlags();
    EXPECT_EQ(flags, (std::vector<bool>{false, false, true, false, false, false, false, false,
                                        false, true}));
    // Items outside the flag vector (−1, 10 and 11) count as enabled.
    for (int item = -1; item <= 11; ++item) {
        EXPECT_EQ(CPublicFunction::IsCheckItemEnabled(item), item != 2 && item != 9) << item;
    }
    // Once filled, the cache holds even when the file changes.
    WriteConfig("");
    EXPECT_FALSE(CPublicFunction::IsCheckItemEnabled(2));
}

TEST_F(PublicFunctionTest, ShortOrUnreadableSkipFlagsLeaveItemsEnabled) {
    WriteConfig("[JUMP_ALL]\nfield=" + Enciphered("skip_three_items") + "\n");
    // This value skips the first three items, and every item past them stays enabled.
    for (int item = 0; item <= 9; ++item) {
        EXPECT_EQ(CPublicFunction::IsCheckItemEnabled(item), item >= 3) << item;
    }
    // Without this reset, the flags cached from the value above would answer the next checks.
    CPublicFunction::ResetSkipFlagCacheForTesting();
    // Plain digits cannot be deciphered, so no flags come back at all.
    WriteConfig("[JUMP_ALL]\nfield=0123456789\n");
    EXPECT_TRUE(CPublicFunction::GetCheckSkipFlags().empty());
    // An empty result is not cached: a value written later counts.
    WriteConfig("[JUMP_ALL]\nfield=" + Enciphered("skip_items_2_and_9") + "\n");
    EXPECT_FALSE(CPublicFunction::IsCheckItemEnabled(9));
}

TEST_F(PublicFunctionTest, MirrorIsOnForAnyPlainTextButZero) {
    // The mirror value is read only after deciphering. An empty value, or text that does not
    // decipher, leaves the mirror off.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {Enciphered("mirror_off"), false},
        {Enciphered("mirror_on"), true},
        {"not enciphered", false},
    };
    for (const auto& [value, on] : cases) {
        WriteConfig("[URL]\nmirror=" + value + "\n");
        EXPECT_EQ(CPublicFunction::IsMirrorEnabled(), on) << value;
    }
}

TEST_F(PublicFunctionTest, MirrorUrlsJoinDomainAndPathWithForwardSlashes) {
    WriteConfig("[URL]\ndomain=https://mirror.school\\\ndomainPath=\npanPath=pan\\api\\\n");
    EXPECT_EQ(CPublicFunction::GetMirrorDomainUrl(), "https://mirror.school");
    EXPECT_EQ(CPublicFunction::GetMirrorPanUrl(), "https://mirror.school/pan/api");
    WriteConfig("[URL]\ndomain=http://m\ndomainPath=/exam//\n");
    EXPECT_EQ(CPublicFunction::GetMirrorDomainUrl(), "http://m/exam/");
}

TEST_F(PublicFunctionTest, VirtualCameraLinesAreCutIntoPiecesAndTrimmed) {
    const std::string longLine(250, 'v');
    // Each line is trimmed of spaces, tabs and CR, and blank lines are dropped. A line longer than
    // 99 characters is cut into pieces of at most 99, so 250 becomes 99, 99 and 52. A last line
    // without a newline is still kept.
    folders_.WriteProgramFile("vcamera_config.ini",
                              "  OBS Virtual Camera \r\n\r\n\tManyCam\n" + longLine + "\nlast");
    const std::vector<std::string> names = CPublicFunction::GetVirtualCameraList();
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], "OBS Virtual Camera");
    EXPECT_EQ(names[1], "ManyCam");
    EXPECT_EQ(names[2], std::string(99, 'v'));
    EXPECT_EQ(names[3], std::string(99, 'v'));
    EXPECT_EQ(names[4], std::string(52, 'v'));
    EXPECT_EQ(names[5], "last");
}

TEST_F(PublicFunctionTest, DebugLevelFlagGoesToTheDataFolder) {
    // The flag file goes to the data folder, not the program folder, as one DEBUG_LEVEL section
    // with CRLF line ends.
    CPublicFunction::WriteDebugLevelFlag(L"0");
    EXPECT_EQ(ScopedTestFolders::ReadFile(folders_.Data() / "debug_level.ini"),
              "[DEBUG_LEVEL]\r\nqsvd=0\r\n");
}

TEST_F(PublicFunctionTest, RegistrySwitchesAreStoredAndFailuresLogged) {
    // With no stored key the status is −1, and the open failure is logged to chs.txt with its code
    // pair.
    EXPECT_EQ(CPublicFunction::GetCustomPhraseStatusFromRegedit(), -1);
    EXPECT_NE(Log("chs.txt").find("fun:[CPublicFunction::GetCustomPhraseStatusFromRegedit],"
                                  "code:[2,2],err:[CHS open failed!!]\r\n"),
              std::string::npos);
    EXPECT_TRUE(CPublicFunction::ChangeCustomPhraseByRegedit(0));
    EXPECT_EQ(CPublicFunction::GetCustomPhraseStatusFromRegedit(), 0);
    EXPECT_TRUE(CPublicFunction::SetDisableLockWorkstation(1));
    // The registry store is a file in the data folder, holding each key as a section and each
    // value as a dword line.
    const std::string store = ScopedTestFolders::ReadFile(folders_.Data() / "registry.ini");
    EXPECT_NE(store.find("[Software\\Microsoft\\InputMethod\\Settings\\CHS]\r\n"
                         "Enable EUDP=dword:00000000\r\n"),
              std::string::npos);
    EXPECT_NE(store.find("DisableLockWorkstation=dword:00000001"), std::string::npos);

    const std::wstring chs = L"Software\\Microsoft\\InputMethod\\Settings\\CHS";
    qs::win::RegistryStore::InjectFailure(chs, qs::win::RegistryOperation::Read, 5);
    // A failed read gives 1 rather than the −1 seen for a key that cannot be opened, and logs the
    // injected code 5 twice.
    EXPECT_EQ(CPublicFunction::GetCustomPhraseStatusFromRegedit(), 1);
    EXPECT_NE(Log("chs.txt").find("code:[5,5],err:[get CHS failed!!]"), std::string::npos);
    qs::win::RegistryStore::InjectFailure(chs, qs::win::RegistryOperation::Write, 5);
    EXPECT_FALSE(CPublicFunction::ChangeCustomPhraseByRegedit(1));
    EXPECT_NE(Log("chs.txt").find("err:[set CHS failed!!]"), std::string::npos);
    // A failure to create the key also makes the change fail, and it is logged under its own
    // message.
    qs::win::RegistryStore::InjectFailure(chs, qs::win::RegistryOperation::Create, 5);
    EXPECT_FALSE(CPublicFunction::ChangeCustomPhraseByRegedit(1));
    EXPECT_NE(Log("chs.txt").find("err:[CHS failed!!]"), std::string::npos);
    // The lock-workstation switch lives under a different key, so only a failure on that key makes
    // it fail.
    qs::win::RegistryStore::InjectFailure(
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
        qs::win::RegistryOperation::Write, 5);
    EXPECT_FALSE(CPublicFunction::SetDisableLockWorkstation(0));
}

// The synthesizer and sink are installed after the base SetUp and removed before the base
// TearDown, so every test here records key events and debug text only from its own calls.
class KeyboardReleaseTest : public PublicFunctionTest {
protected:
    void SetUp() override {
        PublicFunctionTest::SetUp();
        qs::win::SetKeySynthesizer(&keys_);
        qs::win::SetDebugOutputSink([this](const std::string& text) { debug_ += text; });
    }
    void TearDown() override {
        qs::win::SetKeySynthesizer(nullptr);
        qs::win::SetDebugOutputSink(nullptr);
        PublicFunctionTest::TearDown();
    }
    qs::win::RecordingKeySynthesizer keys_;
    std::string debug_;
};

TEST_F(KeyboardReleaseTest, OnlyHeldCtrlIsLoggedAndNothingSynthesized) {
    // Only a held Windows key leads to synthesized keys, so a held left Ctrl yields no events. It
    // still appears in the report, whose bracket pairs read left then right.
    keys_.SetKeyDown(qs::win::kVkLControl, true);
    CPublicFunction::ForceRefreshKeyboard();
    EXPECT_TRUE(keys_.Events().empty());
    const std::string line = "fun:[CPublicFunction::ForceRefreshKeyboard],win:[0,0],ctrl:[1,0],"
                             "shift:[0,0],alt:[0,0]\r\n";
    EXPECT_EQ(debug_, line);
    // The debug line already ends in CRLF, and the log writer turns its final '\n' into "\r\n", so
    // the log holds "\r\r\n".
    EXPECT_NE(Log("freekey.txt")
                  .find("fun:[CPublicFunction::ForceRefreshKeyboard],win:[0,0],"
                        "ctrl:[1,0],shift:[0,0],alt:[0,0]\r\r\n"),
              std::string::npos);
}

TEST_F(KeyboardReleaseTest, HeldWindowsKeysAreReleasedWithD) {
    keys_.SetKeyDown(qs::win::kVkLWin, true);
    keys_.SetKeyDown(qs::win::kVkRWin, true);
    keys_.SetKeyDown(qs::win::kVkRMenu, true);
    CPublicFunction::ForceRefreshKeyboard();
    // Each held Windows key gets its own sequence: key down, D down, D up, key up. 0x5B and 0x5C
    // are the 91 and 92 in the debug lines. The held right Alt shows in the report but nothing is
    // synthesized for it.
    const std::vector<KeyEvent> expected = {{0x5B, true}, {'D', true}, {'D', false}, {0x5B, false},
                                            {0x5C, true}, {'D', true}, {'D', false}, {0x5C, false}};
    EXPECT_EQ(keys_.Events(), expected);
    EXPECT_EQ(debug_, "fun:[CPublicFunction::ForceRefreshKeyboard],win:[1,1],ctrl:[0,0],"
                      "shift:[0,0],alt:[0,1]\r\n"
                      "fun:[CPublicFunction::ForceRefreshKeyboard],key:[91]--VK_LWIN\r\n"
                      "fun:[CPublicFunction::ForceRefreshKeyboard],key:[92]--VK_RWIN\r\n");
}

TEST_F(KeyboardReleaseTest, WinkeyIsReleasedOnlyWhenDown) {
    // The left Windows key is not held yet, so nothing is synthesized or reported.
    CPublicFunction::CorrectWinkeyDispose(qs::win::kVkLWin, 'D');
    EXPECT_TRUE(keys_.Events().empty());
    EXPECT_EQ(debug_, "");
    keys_.SetKeyDown(qs::win::kVkLWin, true);
    CPublicFunction::CorrectWinkeyDispose(qs::win::kVkLWin, 'D');
    const std::vector<KeyEvent> withSecond = {
        {0x5B, true}, {'D', true}, {'D', false}, {0x5B, false}};
    EXPECT_EQ(keys_.Events(), withSecond);
    EXPECT_EQ(debug_, "fun:[CPublicFunction::CorrectWinkeyDispose],key:[91,68]\r\n");
    EXPECT_NE(Log("winkey.txt").find("key:[91,68]\r\r\n"), std::string::npos);
    keys_.SetKeyDown(qs::win::kVkRWin, true);
    // A second key of 0 adds no second key, so only the right Windows key's down and up follow the
    // first four events, as events 4 and 5.
    CPublicFunction::CorrectWinkeyDispose(qs::win::kVkRWin, 0);
    EXPECT_EQ(keys_.Events().size(), 6u);
    EXPECT_EQ(keys_.Events()[4], (KeyEvent{0x5C, true}));
    EXPECT_EQ(keys_.Events()[5], (KeyEvent{0x5C, false}));
}

} // namespace
