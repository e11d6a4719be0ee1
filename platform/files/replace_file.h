#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qs::files {

// How the new file's permissions are set. By default the process's file-creation mask decides
// (as for any file it creates); keepExistingMode keeps those of the file being replaced, when
// there is one; mode sets them outright.
struct ReplaceOptions {
    bool keepExistingMode = false;
    std::optional<mode_t> mode;
};

// Writes bytes to a new file beside path (a name of its own, so two writers never share one),
// flushes it to the disk and renames it over path. On failure path is as it was, no temporary
// file is left, and error says what failed.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string& error,
                         const ReplaceOptions& options = {});

} // namespace qs::files
