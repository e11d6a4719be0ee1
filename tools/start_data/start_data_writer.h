#pragma once

// Writes the installation's start data, the key-protected "UserExamInfo.db" with its one
// "baseInfo" row, so that a developer, the demo and the tests can start the program without the
// platform's installer. Tests also write the broken forms (no row, two rows, NULL cells).

#include <optional>
#include <string>
#include <vector>

namespace qs::tools {

struct StartDataRow {
    // std::nullopt writes NULL.
    std::optional<std::string> token;
    std::optional<std::string> schoolId;
    std::optional<std::string> schoolName;
    std::optional<std::string> thirdFild;
};

// Creates the database at path (an existing file is replaced) keyed with key, holding the rows.
// Answers false with the reason in error.
bool WriteStartDatabase(const std::string& path, const std::string& key,
                        const std::vector<StartDataRow>& rows, std::string& error);

} // namespace qs::tools
