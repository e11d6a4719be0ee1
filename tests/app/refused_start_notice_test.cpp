#include "app/refused_start_notice.h"

#include "tests/ui/ui_test_support.h"
#include "ui/message_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class RefusedStartNoticeTest : public UiTest {
protected:
    // Everything written to "base.txt" so far.
    std::string BaseLog() const {
        std::string text;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(data_dir_ / "log", ignored)) {
            if (entry.path().filename().string().ends_with("_base.txt")) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream bytes;
                bytes << in.rdbuf();
                text += bytes.str();
            }
        }
        return text;
    }
    static int Count(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }
    // Runs the loop until the condition holds (bounded, so that a fault fails the test).
    static bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            PumpMessagesFor(10);
        }
        return done();
    }
};

// Refused starts told while the main window is up get one notice, also when they come in a burst
// or while it is up; each is answered that the candidate sees it.
TEST_F(RefusedStartNoticeTest, ShowsOneNoticeOverTheMainWindowForAnyNumberOfRefusedStarts) {
    int shown = 0;
    std::vector<bool> answersWhileUp;
    RefusedStartNotice* self = nullptr;
    RefusedStartNotice notice([] { return true; },
                              [&] {
                                  ++shown;
                                  answersWhileUp.push_back(self->Heard());
                              });
    self = &notice;
    EXPECT_TRUE(notice.Heard());
    EXPECT_TRUE(notice.Heard()) << "a notice on its way";
    EXPECT_EQ(shown, 0) << "the answer does not wait for the notice";
    ASSERT_TRUE(PumpUntil([&] { return shown > 0; }));
    PumpMessagesFor(20);
    EXPECT_EQ(shown, 1);
    EXPECT_THAT(answersWhileUp, testing::ElementsAre(true));
    // Once it is closed, the next refused start gets a notice of its own.
    EXPECT_TRUE(notice.Heard());
    ASSERT_TRUE(PumpUntil([&] { return shown > 1; }));
}

// The notice never replaces a message window of the program (whose code would go on as if the
// candidate had closed it), nor shows without the main window: the refused start is answered that
// nothing is shown, and shows its own box. Repeated lines are folded in the log.
TEST_F(RefusedStartNoticeTest, LeavesTheNoticeToTheRefusedStartWhenItCannotShowIt) {
    struct Case {
        const char* what;
        bool mainWindowUp;
        bool hintOpen;
    };
    const Case cases[] = {
        {"no main window", false, false},
        {"a message window open", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int shown = 0;
        std::vector<bool> answers;
        {
            RefusedStartNotice notice([&] { return c.mainWindowUp; }, [&] { ++shown; });
            auto hear = [&] {
                for (int i = 0; i < 5; ++i) {
                    answers.push_back(notice.Heard());
                }
            };
            if (c.hintOpen) {
                Driver driver;
                driver.Later([&] {
                    hear();
                    CloseOpenHintUI();
                });
                EXPECT_EQ(CHintUI::ShowHint(L"网络异常，请检查网络", 1, 0), 0)
                    << "closed by the test only";
            } else {
                hear();
                PumpMessagesFor(20);
            }
        }
        EXPECT_EQ(shown, 0);
        EXPECT_THAT(answers, testing::Each(false));
    }
    const std::string log = BaseLog();
    EXPECT_EQ(Count(log, "no notice over this program's windows now"), 4)
        << "per case one line and one count: " << log;
    EXPECT_EQ(Count(log, "(repeated 4 times in"), 2) << log;
}

// A message window that opens between the answer and the notice is left alone: the notice is
// dropped rather than closing it.
TEST_F(RefusedStartNoticeTest, AMessageWindowOpenedFirstIsNotClosedForTheNotice) {
    int shown = 0;
    RefusedStartNotice notice([] { return true; }, [&] { ++shown; });
    ASSERT_TRUE(notice.Heard());
    Driver driver;
    driver.Later([&] {
        EXPECT_TRUE(PumpUntil([&] {
            return BaseLog().find("the refused start's notice was not shown") != std::string::npos;
        }));
        CloseOpenHintUI();
    });
    EXPECT_EQ(CHintUI::ShowHint(L"网络异常，请检查网络", 1, 0), 0) << "closed by the test only";
    EXPECT_EQ(shown, 0);
}

} // namespace
