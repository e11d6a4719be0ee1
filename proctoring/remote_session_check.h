#pragma once

#include "platform/sys/session_source.h"

#include <memory>

// Whether the PC is being used through a remote session: an active or online login session that
// came over the network (logind says so, or a graphical session sits at no seat of this
// machine, as remote desktop servers open them), or the program's own desktop reached over
// SSH, XRDP or VNC. A session at a local seat never counts. Writes "screen.txt" when the
// sessions cannot be listed.
class CRemoteSessionCheck {
public:
    static CRemoteSessionCheck& GetInstance();
    explicit CRemoteSessionCheck(std::unique_ptr<qs::sys::SessionSource> source);

    bool IsRemoteSession();

private:
    std::unique_ptr<qs::sys::SessionSource> source_;
};

// The rule for one session.
bool IsRemoteSessionInfo(const qs::sys::SessionInfo& session);
