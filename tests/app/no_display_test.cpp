// QSExam started where there is no X display to open.
#include "tests/launcher/child_process.h"
#include "tests/support/test_paths.h"
#include "tests/support/scoped_test_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

// One case: a name that also names the test, the DISPLAY value to give QSExam (none when null),
// and text its stderr must contain.
struct NoDisplayCase {
    const char* name;
    const char* display; // nullptr: DISPLAY is not set
    const char* message;
};

// gtest uses this overload to print a case by its name instead of its raw bytes.
void PrintTo(const NoDisplayCase& c, std::ostream* out) {
    *out << c.name;
}

class QSExamWithoutDisplayTest : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(QSExamWithoutDisplayTest, SaysWhatIsMissingAndEndsWithAnError) {
    const NoDisplayCase& c = GetParam();
    ScopedTestFolders folders;
    // The child's environment is built here: data, home and cache point into the scoped folders,
    // and DISPLAY is added only for cases that give one.
    std::vector<std::string> env = {
        "QSEXAM_DATA_DIR=" + folders.Data().string() + "/",
        "HOME=" + folders.Root().string(),
        "XDG_CACHE_HOME=" + (folders.Root() / "cache").string(),
    };
    if (c.display != nullptr) {
        env.push_back(std::string("DISPLAY=") + c.display);
    }
    // PATH and the sanitizer options are passed on only when the test itself has them set.
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name); value != nullptr) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    qs::test::ChildProcess exam((qs::test::BinaryDir() / "bin/QSExam").string(), {}, env,
                                folders.Root() / "exam");
    ASSERT_TRUE(exam.started());
    const auto code = exam.Wait(std::chrono::seconds(60));
    // An empty code means QSExam was still running when the 60 seconds ran out.
    ASSERT_TRUE(code.has_value()) << "QSExam did not end by itself: " << exam.Stderr();
    EXPECT_EQ(*code, 1) << exam.Stderr();
    EXPECT_THAT(exam.Stderr(), HasSubstr(c.message));
    // The reported error must come with no line carrying the "Gtk-" prefix.
    EXPECT_THAT(exam.Stderr(), Not(HasSubstr("Gtk-")));
}

// The last argument turns each case's name into the test's suffix, e.g. ".../Unset" and
// ".../Unreachable".
INSTANTIATE_TEST_SUITE_P(
    Cases, QSExamWithoutDisplayTest,
    testing::Values(NoDisplayCase{"Unset", nullptr, "QSExam: no X display: DISPLAY is not set"},
                    NoDisplayCase{"Unreachable", ":4999",
                                  "QSExam: cannot open the X display \":4999\""}),
    [](const testing::TestParamInfo<NoDisplayCase>& info) { return info.param.name; });

} // namespace
