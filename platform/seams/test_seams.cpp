/*
 * Answers the test seams from environment variables when QS_TEST_SEAMS is defined, and otherwise
 * with fixed values that ignore the environment.
 */
#include "platform/seams/test_seams.h"

#ifdef QS_TEST_SEAMS
#include <cstdlib>
#endif

namespace qs::seams {

namespace {

// The real device-tree roots, returned as they stand by the build without seams.
constexpr const char* kSysfsRoot = "/sys";
constexpr const char* kDevRoot = "/dev";

#ifdef QS_TEST_SEAMS
std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::string ValueOr(const char* name, const char* fallback) {
    const std::optional<std::string> value = Variable(name);
    // A variable set to an empty text counts as unset here, so an empty root never replaces the
    // real one.
    return value && !value->empty() ? *value : std::string(fallback);
}
#endif

} // namespace

#ifdef QS_TEST_SEAMS

bool Enabled() {
    return true;
}

std::string ProgramFolder() {
    // Unlike the roots, an empty value here is answered as it stands, that is, as no folder.
    return Variable("QSEXAM_PROGRAM_DIR").value_or(std::string());
}

std::optional<std::string> FakeCameras() {
    return Variable("QSEXAM_FAKE_CAMERAS");
}

bool TrustsFileCameras() {
    return true;
}

std::string SysfsRoot() {
    return ValueOr("QSEXAM_SYSFS_ROOT", kSysfsRoot);
}

std::string DevRoot() {
    return ValueOr("QSEXAM_DEV_ROOT", kDevRoot);
}

#else

// The build for installation: the names of the variables are not even in the program.

bool Enabled() {
    return false;
}

std::string ProgramFolder() {
    return std::string();
}

std::optional<std::string> FakeCameras() {
    return std::nullopt;
}

bool TrustsFileCameras() {
    return false;
}

std::string SysfsRoot() {
    return kSysfsRoot;
}

std::string DevRoot() {
    return kDevRoot;
}

#endif

} // namespace qs::seams
