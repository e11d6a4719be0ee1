#pragma once

#include "platform/sys/display_reach.h"
#include "platform/sys/nested_display.h"
#include "platform/sys/session_source.h"

#include <memory>
#include <string>

// What the remote-session check could tell: no remote session, one, or that the display could
// not be asked in full (then nothing vouches that none serves it).
enum class RemoteSessionAnswer { None, Remote, CouldNotTell };

// Whether the desktop the program runs on is being used through a remote session, decided from
// what the system reports, never from the program's own environment or from process names:
// - logind's sessions: the session the program runs in when it came over the network (logind
//   says so, or it is a graphical session at no seat of this machine, as remote desktop servers
//   open them), and any other session of the candidate's own account that came over the network
//   (it can reach the candidate's display); sessions of other accounts do not count;
// - the display itself: a VNC or RDP server that is the X server or one of its clients (also
//   one that serves over a connection it made to a waiting viewer), or an X connection that
//   runs over TCP (qs::sys::DisplayReachSource);
// - a display shown inside another display: its X server is a nested one, itself a client of
//   another X display (qs::sys::NestedDisplaySource); the candidate's real desktop is then outside
//   everything the program locks, as with a remote one.
// Writes "screen.txt" when a source cannot be asked, and the reason when something counts.
// A session list that cannot be read tells nothing either way (machines without logind); a
// display that cannot be asked in full is no pass: the answer is CouldNotTell. A display server
// whose connections cannot be read (one of another account, as a system's Xorg) is looked at by
// what it was started as and is no failure: that is the ordinary desktop.
class CRemoteSessionCheck {
public:
    static CRemoteSessionCheck& GetInstance();
    // Without a nested-display source nothing is looked for there.
    CRemoteSessionCheck(std::unique_ptr<qs::sys::SessionSource> sessions,
                        std::unique_ptr<qs::sys::DisplayReachSource> display,
                        std::unique_ptr<qs::sys::NestedDisplaySource> nested = nullptr);

    // True only for Remote.
    bool IsRemoteSession();
    RemoteSessionAnswer CheckRemoteSession();

private:
    std::unique_ptr<qs::sys::SessionSource> sessions_;
    std::unique_ptr<qs::sys::DisplayReachSource> display_;
    std::unique_ptr<qs::sys::NestedDisplaySource> nested_;
};

// The rule for one session of the list, for the program running as the account candidateUid.
bool IsRemoteSessionInfo(const qs::sys::SessionInfo& session, long candidateUid);
