#pragma once

// The source tree and the build tree that the tests and benchmarks were built from. They are kept
// in one small library of their own, not in every test's compile line, so that the compiler cache
// can reuse a test compiled in another clone of the tree.

#include <filesystem>

namespace qs::test {

std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

} // namespace qs::test
