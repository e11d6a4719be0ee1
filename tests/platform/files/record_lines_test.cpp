/*
 * Checks that ReadRecordLines passes each line that is neither blank nor starting with '#' to the
 * callback as a stream of its fields, returns true for a file it reads, and returns false without
 * any call for a file that is not there.
 */
#include "platform/files/record_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(RecordLinesTest, HandsOverEachRecordLineAndSkipsBlankAndNoteLines) {
    std::string pattern = (fs::temp_directory_path() / "qs-records-XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    const std::string path = (folder / "records.txt").string();
    std::ofstream(path) << "# header v1\n\nalpha 1\n  # not a note: it does not start the line\n"
                           "#note\nbeta 2 extra\n";

    std::vector<std::string> firsts;
    EXPECT_TRUE(qs::files::ReadRecordLines(path, [&](std::istringstream& fields) {
        std::string first;
        fields >> first;
        firsts.push_back(first);
    }));
    // The indented line is a record, because only a '#' in the first column makes a note; stream
    // extraction skips the leading spaces, so its first field is "#".
    EXPECT_THAT(firsts, testing::ElementsAre("alpha", "#", "beta"));

    int lines = 0;
    EXPECT_FALSE(qs::files::ReadRecordLines((folder / "missing.txt").string(),
                                            [&](std::istringstream&) { ++lines; }));
    EXPECT_EQ(lines, 0);
    fs::remove_all(folder);
}

} // namespace
