// The launcher as users start it: the real program against a desktop of the
// test's own, without a display, so a refusal is told on standard error.

#include "tests/launcher/child_process.h"
#include "tests/support/test_paths.h"
#include "tests/platform/shell/scheme_handler_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qs::test::ChildProcess;
using qs::test::SchemeHandlerHome;

const std::string kLauncher = qs::test::BinaryDir().string() + "/bin/classroom_launcher";
const std::string kMissingText = "当前设备未检测到Quillsen课堂软件，请确认是否已安装此软件";

size_t CountOf(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

struct Case {
    const char* name;
    bool handler_registered;
    std::vector<std::string> args;
};

// Arguments that a caller might plausibly pass: none of them may change the
// address opened or the answer.
const std::vector<std::string> kStrayArgs = {"--help", "QuillsenClassroomPc://lesson?id=42",
                                             "/restart", ""};

TEST(ClassroomLauncherProcess, StartsRegisteredHandlerWithClassroomAddress) {
    for (const Case& c :
         {Case{"no arguments", true, {}}, Case{"stray arguments", true, kStrayArgs}}) {
        SCOPED_TRACE(c.name);
        SchemeHandlerHome home;
        home.RegisterHandler("quillsenclassroompc");

        ChildProcess launcher(kLauncher, c.args,
                              home.Environment(SchemeHandlerHome::Display::kNone),
                              home.root() / "launcher");
        ASSERT_TRUE(launcher.started());
        EXPECT_EQ(launcher.Wait(30s), 0);

        // The handler gets the classroom address as its one argument.
        EXPECT_EQ(home.WaitForHandler(10s), "QuillsenClassroomPc://\n");
        EXPECT_EQ(CountOf(launcher.Stderr(), kMissingText), 0u) << launcher.Stderr();
    }
}

TEST(ClassroomLauncherProcess, TellsUserOnceWhenNoHandlerIsRegistered) {
    for (const Case& c :
         {Case{"no arguments", false, {}}, Case{"stray arguments", false, kStrayArgs}}) {
        SCOPED_TRACE(c.name);
        SchemeHandlerHome home;

        ChildProcess launcher(kLauncher, c.args,
                              home.Environment(SchemeHandlerHome::Display::kNone),
                              home.root() / "launcher");
        ASSERT_TRUE(launcher.started());
        EXPECT_EQ(launcher.Wait(30s), 0);

        const std::string err = launcher.Stderr();
        EXPECT_EQ(CountOf(err, kMissingText), 1u) << err;
        EXPECT_NE(err.find("qsExam: " + kMissingText + "\n"), std::string::npos) << err;
        EXPECT_EQ(launcher.Stdout(), "");
    }
}

} // namespace
