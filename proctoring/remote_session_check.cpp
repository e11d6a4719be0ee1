#include "proctoring/remote_session_check.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

namespace {

bool IsGraphical(const std::string& type) {
    return type == "x11" || type == "wayland" || type == "mir";
}

bool IsRemoteService(const std::string& service) {
    return service == "sshd" || service.rfind("xrdp", 0) == 0 || service == "vnc";
}

} // namespace

bool IsRemoteSessionInfo(const qs::sys::SessionInfo& session) {
    if (session.state != "active" && session.state != "online") {
        return false; // closing or gone: nobody works through it
    }
    if (!session.klass.empty() && session.klass != "user") {
        return false; // the login screen and service managers are nobody's desktop
    }
    if (!session.seat.empty() && !session.remote) {
        return false; // at a seat of this machine: the local console
    }
    return session.remote || IsRemoteService(session.service) ||
           (session.seat.empty() && IsGraphical(session.type));
}

CRemoteSessionCheck& CRemoteSessionCheck::GetInstance() {
    static CRemoteSessionCheck instance(qs::sys::MakeLinuxSessionSource());
    return instance;
}

CRemoteSessionCheck::CRemoteSessionCheck(std::unique_ptr<qs::sys::SessionSource> source)
    : source_(std::move(source)) {}

bool CRemoteSessionCheck::IsRemoteSession() {
    std::vector<qs::sys::SessionInfo> sessions;
    std::string error;
    if (!source_->List(sessions, error)) {
        WriteLog(L"screen.txt",
                 FormatString("fun:[%s],err:[%s]\n", "CRemoteSessionCheck::IsRemoteSession",
                              error.c_str()));
        return false;
    }
    for (const auto& session : sessions) {
        if (IsRemoteSessionInfo(session)) {
            return true;
        }
    }
    return false;
}
