#pragma once

#include "platform/shell/shell_opener.h"

namespace qs::platform {

// Opens through GIO: the default application for the address's scheme, as the
// desktop's mimeapps.list and .desktop files register it.
class GioShellOpener final : public ShellOpener {
public:
    bool OpenUri(const std::string& uri, std::string& error) override;
};

} // namespace qs::platform
