// qsexam_info as a newcomer runs it: help on request, and which settings files
// of the program folder are missing.
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// output holds stdout and stderr together; code stays -1 when the pipe cannot be opened or the
// child does not exit normally.
struct InfoRun {
    std::string output;
    int code = -1;
};

// Sets both folder variables for the child alone and runs the built binary under BinaryDir()/bin,
// with 2>&1 so error text lands in output too. Paths are single-quoted so spaces survive, while
// arguments goes in unquoted so a caller can pass several words or none.
InfoRun RunInfo(const std::string& arguments, const fs::path& programDir, const fs::path& dataDir) {
    const std::string command =
        "QSEXAM_PROGRAM_DIR='" + programDir.string() + "' QSEXAM_DATA_DIR='" + dataDir.string() +
        "' '" + qs::test::BinaryDir().string() + "/bin/qsexam_info' " + arguments + " 2>&1";
    InfoRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return run;
    }
    char buffer[4096];
    size_t n;
    // fread returns 0 only at end of stream, so the whole output is drained before pclose waits
    // for the child.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // pclose gives a wait status rather than the exit code; WEXITSTATUS pulls out the code, e.g. 2
    // for an unknown option.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class QsexamInfoTest : public testing::Test {
protected:
    void SetUp() override {
        // The pid in the name keeps test processes running at once apart, and remove_all clears
        // anything an earlier crashed run left behind.
        root_ = fs::path(testing::TempDir()) / ("qsexam_info_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "program");
        fs::create_directories(root_ / "data");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(QsexamInfoTest, HelpExplainsAndExitsZero) {
    const InfoRun help = RunInfo("--help", root_ / "program", root_ / "data");
    EXPECT_EQ(help.code, 0);
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with the usage line.
    EXPECT_EQ(help.output.rfind("usage: qsexam_info", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("QSEXAM_DATA_DIR"), std::string::npos);
    const InfoRun wrong = RunInfo("--frobnicate", root_ / "program", root_ / "data");
    EXPECT_EQ(wrong.code, 2);
}

TEST_F(QsexamInfoTest, SaysWhichSettingsFilesAreMissing) {
    std::ofstream(root_ / "program" / "config.ini") << "[Setting]\n";
    const InfoRun run = RunInfo("", root_ / "program", root_ / "data");
    EXPECT_EQ(run.code, 0) << run.output;
    struct Expected {
        const char* name;
        bool present;
    };
    for (const Expected& e :
         {Expected{"config.ini", true}, Expected{"services.ini", false},
          Expected{"security.ini", false}, Expected{"form_sign_key.pem", false}}) {
        // The two leading spaces and the trailing space pick the listing line for exactly this
        // name and not a longer name that contains it.
        const size_t at = run.output.find(std::string("  ") + e.name + " ");
        ASSERT_NE(at, std::string::npos) << e.name << "\n" << run.output;
        // When the last line has no newline, find returns npos; substr clamps the length, so the
        // slice still runs to the end of the output.
        const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
        EXPECT_NE(line.find(e.present ? "present" : "missing"), std::string::npos) << line;
    }
}

} // namespace
