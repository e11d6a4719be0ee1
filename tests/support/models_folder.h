#pragma once

#include "tests/support/test_paths.h"

// Where the tests and benchmarks find the plain face models and the face pictures: the
// repository's models/ folder, or the folder QS_SHARED_MODELS names (the same layout).

#include <cstdlib>
#include <filesystem>

namespace qs::test {

inline std::filesystem::path ModelsFolder() {
    if (const char* env = std::getenv("QS_SHARED_MODELS"); env != nullptr && *env != 0) {
        return std::filesystem::path(env);
    }
    return qs::test::SourceDir() / "models";
}

} // namespace qs::test
