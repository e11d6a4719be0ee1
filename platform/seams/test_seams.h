#pragma once

// The seams through which tests and the demo replace real things: another program folder, the
// file cameras, a fake device tree. They are compiled only into the builds that run tests or the
// demo (the CMake option QS_TEST_SEAMS); the build for installation carries none of them, and
// there every function below answers as if nothing had been set, whatever the environment says.
// The program reads these variables nowhere else.

#include <optional>
#include <string>

namespace qs::seams {

// Whether this build carries the seams.
bool Enabled();

// The program folder a test or the demo chose (QSEXAM_PROGRAM_DIR) in place of the executable's
// own; empty when none was chosen or the build has no seams.
std::string ProgramFolder();

// The file cameras a test or the demo named (QSEXAM_FAKE_CAMERAS); none when unset or without
// seams.
std::optional<std::string> FakeCameras();

// Whether the file and stream cameras of this build are cameras the candidate may use. Only the
// builds with seams list such cameras on purpose; anywhere else a camera that plays a file or a
// stream counts as a virtual camera.
bool TrustsFileCameras();

// The roots of the kernel's device trees: "/sys" and "/dev", or a fake tree a test chose
// (QSEXAM_SYSFS_ROOT, QSEXAM_DEV_ROOT).
std::string SysfsRoot();
std::string DevRoot();

} // namespace qs::seams
