// What the exam lock changes on the desktop comes back however the program ends: the desktop's
// panels after an orderly exit asked for by the session (SIGTERM, SIGHUP) or the terminal's keys
// (Ctrl+C: SIGINT, Ctrl+\: SIGQUIT), and after a crash (kill -9) at the program's next start.
// QSExam runs as its own process under the X display.

#include "tests/e2e/exam_client.h"
#include "tests/e2e/exam_session.h"

#include "platform/win/registry_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using qs::test::ExamClient;
using qs::test::ExamSession;

class DesktopRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        ASSERT_TRUE(session_.Start()) << session_.Error();
    }

    // Starts the program on the demo page and goes into the exam, which hides the panel.
    void EnterExam(ExamClient& client, unsigned long panel) {
        client.HandOutExamPage("title");
        ASSERT_TRUE(client.Start());
        std::string why;
        ASSERT_TRUE(client.EnterExam(why)) << why << "\n" << client.Stderr();
        ASSERT_TRUE(client.Desktop().WaitForMapped(panel, false, 15s))
            << "the exam lock left the panel";
    }

    // A switch of the registry store in the data folder; -1 when it is not there.
    long Switch(const wchar_t* key, const wchar_t* value) const {
        const qs::win::RegistryStore store((session_.DataFolder() / "registry.ini").wstring());
        uint32_t read = 0;
        return store.QueryDword(key, value, &read) == qs::win::kRegistrySuccess
                   ? static_cast<long>(read)
                   : -1;
    }
    long CustomPhrases() const {
        return Switch(L"Software\\Microsoft\\InputMethod\\Settings\\CHS", L"Enable EUDP");
    }
    long WorkstationLockDisabled() const {
        return Switch(L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                      L"DisableLockWorkstation");
    }

    std::filesystem::path KeptLockState() const {
        return session_.DataFolder() / "desktop_lock.txt";
    }

    ExamSession session_;
};

TEST_F(DesktopRestoreTest, APanelLeftHiddenByAKilledProgramIsShownAgainAtTheNextStart) {
    ExamClient first(session_);
    const unsigned long panel = first.Desktop().MakePanel();
    ASSERT_NE(panel, 0u);
    EnterExam(first, panel);
    EXPECT_TRUE(std::filesystem::exists(KeptLockState()));
    first.Signal(SIGKILL);
    first.WaitForExit(10s);
    EXPECT_FALSE(first.Desktop().IsMapped(panel)) << "nothing was left to put back";

    ExamClient next(session_);
    ASSERT_TRUE(next.Start());
    EXPECT_TRUE(next.Desktop().WaitForMapped(panel, true, 30s))
        << "the next start left the panel hidden\n"
        << next.Stderr();
    EXPECT_TRUE(next.CheckWindow(60s)) << "the program did not go on to its check";
    EXPECT_FALSE(std::filesystem::exists(KeptLockState()));
}

class OrderlyExitTest : public DesktopRestoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(OrderlyExitTest, TheSessionsEndSignalPutsTheDesktopBackAndEndsTheProgram) {
    ExamClient client(session_);
    const unsigned long panel = client.Desktop().MakePanel();
    ASSERT_NE(panel, 0u);
    EnterExam(client, panel);
    // What the exam switched off on the machine.
    EXPECT_EQ(CustomPhrases(), 0);
    EXPECT_EQ(WorkstationLockDisabled(), 1);
    client.Signal(GetParam());
    const std::optional<int> code = client.WaitForExit(30s);
    ASSERT_TRUE(code) << "the program did not end by itself\n" << client.Stderr();
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(client.Desktop().IsMapped(panel)) << "the panel stayed hidden";
    EXPECT_FALSE(std::filesystem::exists(KeptLockState()));
    EXPECT_EQ(CustomPhrases(), 1);
    EXPECT_EQ(WorkstationLockDisabled(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, OrderlyExitTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                             case SIGTERM:
                                 return std::string("Sigterm");
                             case SIGHUP:
                                 return std::string("Sighup");
                             case SIGINT:
                                 return std::string("Sigint");
                             default:
                                 return std::string("Sigquit");
                             }
                         });

// A second start while the exam holds the pointer and the keyboard is refused. A box of its own
// would stand below the locked exam, where the candidate never sees it: the running exam is told
// and tells the candidate over its own window; the start ends and says why, and the exam goes
// on, still locked.
TEST_F(DesktopRestoreTest, ASecondStartDuringTheLockedExamEndsByItself) {
    ExamClient first(session_);
    const unsigned long panel = first.Desktop().MakePanel();
    ASSERT_NE(panel, 0u);
    EnterExam(first, panel);
    ExamClient second(session_);
    ASSERT_TRUE(second.Start());
    const std::optional<int> code = second.WaitForExit(90s);
    ASSERT_TRUE(code) << "the second start waited for an answer nobody can give\n"
                      << second.Stderr();
    EXPECT_EQ(*code, 0);
    const std::string log = first.Log("base.txt");
    EXPECT_NE(log.find("another start of the program is running"), std::string::npos);
    EXPECT_NE(log.find("the running program tells the candidate over its own windows"),
              std::string::npos);
    EXPECT_NE(log.find("another start of the program was refused: the candidate is told over "
                       "this program's windows"),
              std::string::npos);
    EXPECT_EQ(log.find("this start shows its own box"), std::string::npos);
    EXPECT_FALSE(first.WaitForExit(0ms)) << "the exam ended";
    EXPECT_FALSE(first.Desktop().IsMapped(panel)) << "the exam's lock was undone";
}

} // namespace
