#pragma once

// A launcher of the program on the user's desktop: a freedesktop ".desktop" entry in the XDG
// desktop folder ($XDG_DESKTOP_DIR, else "Desktop" of user-dirs.dirs, else ~/Desktop).

#include <string>

namespace qs::win {

// The desktop folder with a trailing "/"; empty when no home folder is known.
std::string DesktopFolder();

// Writes (replacing) "<desktop>/<name>.desktop" that starts target. Nothing when target or name
// is empty or the desktop folder does not exist. Answers the file written, empty otherwise.
std::string CreateDesktopShortcut(const std::string& target, const std::string& name);

} // namespace qs::win
