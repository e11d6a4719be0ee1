#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qs::sys {

// One login session as the session manager (or the desktop itself) reports it.
struct SessionInfo {
    std::string id;
    std::string state;   // "active", "online", "closing"
    std::string seat;    // empty when the session sits at no seat of this machine
    std::string type;    // "x11", "wayland", "tty", "unspecified"
    std::string klass;   // "user", "greeter", "manager", "background"
    std::string service; // the service that opened it: "sshd", "xrdp-sesman", "gdm-password"
    std::string remote_host;
    bool remote = false; // the session manager says it came over the network
    long uid = -1;       // the account the session belongs to; -1 when unknown
    bool own = false;    // the session this program runs in
};

class SessionSource {
public:
    virtual ~SessionSource() = default;
    // False with the reason when the sessions cannot be listed.
    virtual bool List(std::vector<SessionInfo>& sessions, std::string& error) = 0;
};

// logind's sessions (sd-login), each with its account and whether this program runs in it.
// Where logind does not run the list is empty and the answer false.
std::unique_ptr<SessionSource> MakeLinuxSessionSource();

// A fake session list for tests.
class FakeSessionSource final : public SessionSource {
public:
    std::vector<SessionInfo> sessions;
    bool fail = false;
    bool List(std::vector<SessionInfo>& out, std::string& error) override {
        if (fail) {
            error = "sessions cannot be listed";
            return false;
        }
        out = sessions;
        return true;
    }
};

} // namespace qs::sys
