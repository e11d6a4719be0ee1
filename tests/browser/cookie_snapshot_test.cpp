/*
 * Tests the shared cookie snapshot and the CCookieVisitorEx that fills it from a cookie visit. The
 * visitor turns each visited cookie into a CookieRecord, tells a recording delegate the "_uid"
 * value and, for a waiting browser id, that the visit is done. One test reads the snapshot from
 * another thread while it is cleared and appended. Another shows that restoring and deleting do
 * nothing without an installed engine, and that deleting removes only the matching cookie.
 */
#include "browser/cookie_visitor_ex.h"
#include "browser_test_support.h"
#include "recording_delegate.h"

#include <atomic>
#include <thread>

namespace {

// The "old" record is there to show that the visit with count 0 clears the snapshot before adding.
TEST(CookieSnapshot, VisitorCopiesEveryCookieAndResetsAtTheFirst) {
    BrowserTestFolders folders;
    ClearCookieSnapshot();
    AppendCookieSnapshot(CookieRecord{0, 0, 0, "old", "x", "old.test", "/", "", "", "", ""});
    auto visitor = std::make_shared<CCookieVisitorEx>();
    RecordingDelegate delegate;
    visitor->SetDelegate(&delegate);
    visitor->SetBrowserId(4);
    bool remove = false;
    EXPECT_TRUE(
        visitor->Visit({"a", "1", "exam.test", "/", true, false, true, 1700000000}, 0, 3, remove));
    EXPECT_EQ(GetCookieSnapshot().size(), 1u);
    EXPECT_TRUE(
        visitor->Visit({"_uid", "77", "exam.test", "/", false, true, false, 0}, 1, 3, remove));
    EXPECT_FALSE(
        visitor->Visit({"b", "2", "exam.test", "/p", false, false, false, 0}, 2, 3, remove));
    EXPECT_FALSE(remove);
    // After the last cookie the delegate hears the "_uid" value once, then "visitdone" with
    // browser id 4.
    EXPECT_EQ(delegate.Take(), (std::vector<std::string>{"uid [77][]", "visitdone 4"}));
    const auto snapshot = GetCookieSnapshot();
    ASSERT_EQ(snapshot.size(), 3u);
    // The expiry is kept as decimal text, and true for secure becomes 1.
    EXPECT_EQ(snapshot[0].expires, "1700000000");
    EXPECT_EQ(snapshot[0].secure, 1);
    EXPECT_EQ(snapshot[1].httponly, 1);
    EXPECT_EQ(snapshot[2].path, "/p");
    EXPECT_TRUE(snapshot[2].creation.empty() && snapshot[2].reserved.empty());

    // A visit without "_uid" and without a waiting browser.
    visitor->SetBrowserId(-1);
    // A single cookie (count 0 of total 1) without "_uid" still reports an empty uid, but browser
    // id -1 sends no "visitdone".
    visitor->Visit({"c", "3", "exam.test", "/", false, false, false, 0}, 0, 1, remove);
    EXPECT_EQ(delegate.Take(), (std::vector<std::string>{"uid [][]"}));
    ClearCookieSnapshot();
}

// The reader checks that each record's value is "v" plus its name, so a record seen half written
// would fail.
TEST(CookieSnapshot, ReadersAlwaysGetWholeRecords) {
    ClearCookieSnapshot();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            for (const CookieRecord& record : GetCookieSnapshot()) {
                ASSERT_EQ(record.value, "v" + record.name);
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        if (i % 100 == 0) {
            ClearCookieSnapshot();
        }
        std::string value(1, 'v');
        value += std::to_string(i);
        AppendCookieSnapshot(
            CookieRecord{0, 0, 0, std::to_string(i), value, "d", "/", "", "", "", ""});
    }
    stop = true;
    reader.join();
    // Clearing happens before the append at every i divisible by 100, so the last clear at 1900
    // leaves records 1900 to 1999: 100.
    EXPECT_EQ(GetCookieSnapshot().size(), 100u);
    ClearCookieSnapshot();
}

TEST(CookieSnapshot, RestoreAndDeleteDoNothingWithoutAStore) {
    // Without an engine there is no store: the calls change nothing, and an
    // engine installed afterwards starts with no cookie and no deletion.
    CefInstallEngine(nullptr);
    RestoreSnapshotCookies("https://exam.test/",
                           {CookieRecord{0, 0, 1, "sid", "9", ".exam.test", "/", "", "", "", ""}});
    DeleteSnapshotCookies({CookieRecord{}});
    auto engine = std::make_shared<CefFakeEngine>();
    CefInstallEngine(engine);
    EXPECT_TRUE(engine->FakeCookies()->Cookies().empty());
    EXPECT_TRUE(engine->FakeCookies()->delete_calls.empty());
    // Two cookies share the name "sid" on different domains. Only the one whose domain matches the
    // record may go.
    engine->FakeCookies()->Seed({"sid", "1", ".exam.test", "/", true, false, false, 0});
    engine->FakeCookies()->Seed({"sid", "2", "other.test", "/", false, false, false, 0});
    DeleteSnapshotCookies({CookieRecord{0, 0, 1, "sid", "1", ".exam.test", "/", "", "", "", ""}});
    ASSERT_EQ(engine->FakeCookies()->delete_calls.size(), 1u);
    // The delete URL is built from the domain without its leading dot.
    EXPECT_EQ(engine->FakeCookies()->delete_calls[0].first, "https://exam.test/");
    ASSERT_EQ(engine->FakeCookies()->Cookies().size(), 1u);
    EXPECT_EQ(engine->FakeCookies()->Cookies()[0].domain, "other.test");
    CefInstallEngine(nullptr);
}

} // namespace
