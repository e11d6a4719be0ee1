/*
 * Turns the QS_SOURCE_DIR and QS_BINARY_DIR values given when this file is compiled into
 * filesystem paths.
 */
#include "tests/support/test_paths.h"

namespace qs::test {

std::filesystem::path SourceDir() {
    return std::filesystem::path(QS_SOURCE_DIR);
}

std::filesystem::path BinaryDir() {
    return std::filesystem::path(QS_BINARY_DIR);
}

} // namespace qs::test
