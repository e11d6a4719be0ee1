// The session may end the program at any moment of its start, a second after it was launched as
// well as once it shows its check: every SIGTERM ends it, in bounded time, and what the start
// switched off on the machine is switched on again. QSExam runs as its own process under the X
// display against the platform simulator and a real mosquitto, and is signalled at random moments
// of its start, many times over.

#include "app/exit_watchdog.h"
#include "tests/e2e/exam_session.h"
#include "tests/launcher/child_process.h"

#include "platform/win/registry_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qs::test::ChildProcess;
using qs::test::ExamSession;

// From before the program takes the session's end signals over (its first seconds go to loading
// the toolkit and the engine) until well after its check has begun.
constexpr int kLatestSignalMs = 10000;
constexpr int kRuns = 6;
// The exit watch ends the program 30 s after the signal at the latest; this leaves room for a
// loaded machine.
constexpr auto kExitWait = 45s;

class EarlyExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        ASSERT_TRUE(session_.Start()) << session_.Error();
    }

    // The custom-phrase switch the start turns off and the exit turns on again; -1 while the
    // program has never written it.
    long CustomPhrases() const {
        const qs::win::RegistryStore store((session_.DataFolder() / "registry.ini").wstring());
        uint32_t read = 0;
        return store.QueryDword(L"Software\\Microsoft\\InputMethod\\Settings\\CHS", L"Enable EUDP",
                                &read) == qs::win::kRegistrySuccess
                   ? static_cast<long>(read)
                   : -1;
    }

    ExamSession session_;
};

TEST_F(EarlyExitTest, TheSessionsEndAtAnyMomentOfTheStartEndsTheProgram) {
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << "\n";
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, kLatestSignalMs);
    for (int run = 0; run < kRuns; ++run) {
        const int after_ms = moment(random);
        SCOPED_TRACE("run " + std::to_string(run) + ", SIGTERM " + std::to_string(after_ms) +
                     " ms after the start");
        // setpriv becomes the program (same process id) and makes it die with the test.
        ChildProcess program(
            "/usr/bin/setpriv",
            {"--pdeathsig", "KILL", "--", (ExamSession::BinFolder() / "QSExam").string()},
            session_.ProgramEnvironment(), session_.Root() / ("qsexam-" + std::to_string(run)));
        ASSERT_TRUE(program.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        ::kill(program.pid(), SIGTERM);
        const std::optional<int> code = program.Wait(kExitWait);
        std::cout << "SIGTERM " << after_ms << " ms after the start: "
                  << (code              ? "exit code " + std::to_string(*code)
                      : program.ended() ? std::string("ended by the signal")
                                        : std::string("still running"))
                  << "\n";
        if (code == ExitWatchdog::kExitCode) {
            std::cout << "note: the orderly exit did not end the program; the exit watch did\n";
        }
        ASSERT_TRUE(program.ended()) << "the program did not end after SIGTERM\n"
                                     << program.Stderr();
        // A signal before the program took the session's end signals over ends it at once, before
        // it changed anything; after that, the exit puts back what the start changed.
        EXPECT_NE(CustomPhrases(), 0) << "the custom phrases stayed switched off";
    }
}

} // namespace
