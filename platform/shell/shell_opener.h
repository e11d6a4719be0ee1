#pragma once

#include <string>

namespace qs::platform {

// Hands an address or a file to the desktop, which starts the application
// registered as its default handler. This is the only way the system starts
// programs it does not own.
class ShellOpener {
public:
    virtual ~ShellOpener() = default;

    // Starts the default handler of `uri` (a URL scheme such as "mailto:" or a
    // file address) and returns once it has been started, without waiting for
    // it. Answers false with a readable reason in `error` when no handler is
    // registered or it cannot be started; the desktop shows no dialog of its own.
    virtual bool OpenUri(const std::string& uri, std::string& error) = 0;
};

} // namespace qs::platform
