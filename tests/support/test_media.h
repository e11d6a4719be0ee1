#pragma once

#include "tests/support/models_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Makes a small media file with the ffmpeg command-line tool from a lavfi
// filter graph ("testsrc=size=320x240:rate=25"), so tests read what a real
// encoder wrote. Fails the test when the tool is missing or refuses.
inline std::filesystem::path MakeTestMedia(const std::filesystem::path& file,
                                           const std::string& graph,
                                           const std::string& outputOptions = "-frames:v 25") {
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + graph + "' " +
                                outputOptions + " '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(std::filesystem::exists(file)) << command;
    return file;
}

// Where the model files and face pictures are.
inline std::filesystem::path SharedModelsFolder() {
    return qs::test::ModelsFolder();
}
