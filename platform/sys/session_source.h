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
};

class SessionSource {
public:
    virtual ~SessionSource() = default;
    // False with the reason when the sessions cannot be listed.
    virtual bool List(std::vector<SessionInfo>& sessions, std::string& error) = 0;
};

// logind's sessions (sd-login) where logind runs, followed by one entry for the desktop this
// program runs in when its own environment shows a remote channel: an SSH connection
// (SSH_CONNECTION or SSH_CLIENT: service "sshd"), an XRDP session (XRDP_SESSION: service
// "xrdp") or a VNC server of the current user (a running Xvnc, Xtigervnc, x11vnc or vncserver
// process: service "vnc"). Without logind and without such a channel the list is empty and the
// answer is still true: only a failure of both sources is a failure.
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
