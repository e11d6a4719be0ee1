/*
 * Decides whether the desktop is used remotely by asking three sources in a fixed order: logind's
 * sessions, then a nested display, then the display server's connections. The first that finds
 * something ends the check with Remote and writes the reason to screen.txt. A session list or
 * nested-display lookup that fails is only logged, and the check goes on. Only a display-server
 * listing that is incomplete and found nothing gives CouldNotTell. IsRemoteSessionInfo holds the
 * rule for one session, so it can be applied on its own.
 */
#include "proctoring/remote_session_check.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

#include <unistd.h>

namespace {

constexpr const wchar_t* kLogName = L"screen.txt";
constexpr const char* kFunction = "CRemoteSessionCheck::IsRemoteSession";

bool IsGraphical(const std::string& type) {
    return type == "x11" || type == "wayland" || type == "mir";
}

// The services logind names for sessions opened over the network (their PAM service names,
// which the administrator sets up, not the user).
bool IsRemoteService(const std::string& service) {
    // rfind with position 0 is a prefix test: "xrdp" and "xrdp-sesman" both match.
    return service == "sshd" || service.rfind("xrdp", 0) == 0;
}

} // namespace

bool IsRemoteSessionInfo(const qs::sys::SessionInfo& session, long candidateUid) {
    if (session.state != "active" && session.state != "online") {
        return false; // closing or gone: nobody works through it
    }
    if (!session.klass.empty() && session.klass != "user") {
        return false; // the login screen and service managers are nobody's desktop
    }
    // The program's own session always passes this step; any other needs a known uid equal to the
    // candidate's, so a uid below zero is rejected.
    if (!session.own && (session.uid < 0 || session.uid != candidateUid)) {
        return false; // another account's login cannot reach the candidate's display
    }
    // Example: seat "seat0" with remote false is the local console and fails; the same seat with
    // remote true goes on and counts.
    if (!session.seat.empty() && !session.remote) {
        return false; // at a seat of this machine: the local console
    }
    // Three ways count: logind's remote flag, an ssh or xrdp service, or a graphical session at no
    // seat. Example: no seat, type "x11", service "lightdm", not remote → true; with type "tty" →
    // false.
    return session.remote || IsRemoteService(session.service) ||
           (session.seat.empty() && IsGraphical(session.type));
}

CRemoteSessionCheck& CRemoteSessionCheck::GetInstance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CRemoteSessionCheck& instance = *new CRemoteSessionCheck(
        qs::sys::MakeLinuxSessionSource(), qs::sys::MakeX11DisplayReachSource(),
        qs::sys::MakeX11NestedDisplaySource());
    return instance;
}

CRemoteSessionCheck::CRemoteSessionCheck(std::unique_ptr<qs::sys::SessionSource> sessions,
                                         std::unique_ptr<qs::sys::DisplayReachSource> display,
                                         std::unique_ptr<qs::sys::NestedDisplaySource> nested)
    : sessions_(std::move(sessions)), display_(std::move(display)), nested_(std::move(nested)) {}

bool CRemoteSessionCheck::IsRemoteSession() {
    return CheckRemoteSession() == RemoteSessionAnswer::Remote;
}

RemoteSessionAnswer CRemoteSessionCheck::CheckRemoteSession() {
    std::vector<qs::sys::SessionInfo> sessions;
    std::string error;
    if (!sessions_->List(sessions, error)) {
        WriteLog(kLogName, FormatString("fun:[%s],err:[%s]\n", kFunction, error.c_str()));
    }
    // Sessions of another account are judged against the real uid of this process.
    const long self = static_cast<long>(::getuid());
    // After a failed List, whatever the vector holds is still checked, possibly nothing.
    for (const auto& session : sessions) {
        if (IsRemoteSessionInfo(session, self)) {
            WriteLog(kLogName, FormatString("fun:[%s],session:[%s],service:[%s],host:[%s],remote\n",
                                            kFunction, session.id.c_str(), session.service.c_str(),
                                            session.remote_host.c_str()));
            return RemoteSessionAnswer::Remote;
        }
    }
    // Without a nested-display source this step is skipped.
    if (nested_) {
        std::optional<qs::sys::NestedDisplay> nested;
        error.clear();
        if (!nested_->Find(nested, error)) {
            // Not a failure: the ordinary desktop's server may be another account's.
            WriteLog(kLogName,
                     FormatString("fun:[%s],nested display:[%s]\n", kFunction, error.c_str()));
        }
        // A nested display found counts even when Find also reported an error.
        if (nested) {
            WriteLog(
                kLogName,
                FormatString("fun:[%s],display server:[%s],pid:[%d],shown in:[%s],%s,"
                             "nested display,remote\n",
                             kFunction, nested->executable.c_str(), nested->serverPid,
                             nested->byName ? "unknown" : nested->shownOn.c_str(),
                             nested->byName ? "by its executable" : "a client of another display"));
            return RemoteSessionAnswer::Remote;
        }
    }
    std::vector<qs::sys::DisplayServer> servers;
    error.clear();
    // Servers that were listed count even when the listing as a whole was incomplete.
    const bool complete = display_->List(servers, error);
    if (!complete) {
        WriteLog(kLogName, FormatString("fun:[%s],err:[%s]\n", kFunction, error.c_str()));
    }
    if (!servers.empty()) {
        // Only the first server is logged; one is enough for Remote.
        const qs::sys::DisplayServer& server = servers.front();
        WriteLog(kLogName, FormatString("fun:[%s],server:[%s],pid:[%d],port:[%d],%s%s,remote\n",
                                        kFunction, server.protocol.c_str(), server.pid, server.port,
                                        server.xServer ? "x server" : "x client",
                                        server.outbound ? ",reverse connection" : ""));
        return RemoteSessionAnswer::Remote;
    }
    // Nothing was found, but part of the display could not be asked, so absence is not proven.
    if (!complete) {
        WriteLog(kLogName, FormatString("fun:[%s],could not tell\n", kFunction));
        return RemoteSessionAnswer::CouldNotTell;
    }
    return RemoteSessionAnswer::None;
}
