/*
 * Lists login sessions through systemd's sd-login API, one SessionInfo per session id. List
 * fetches all ids and looks up the calling process's own session so that session can be marked. It
 * then queries each property separately, and a property whose lookup fails keeps its default. Each
 * returned string is copied and freed through Take, and each id and the id array are freed after
 * use.
 */
#include "platform/sys/session_source.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qs::sys {
namespace {

// sd-login hands out texts the caller frees.
std::string Take(char* text) {
    // A null pointer gives an empty string; free on a null pointer does nothing.
    std::string value = text != nullptr ? text : "";
    std::free(text);
    return value;
}

class LinuxSessionSource final : public SessionSource {
public:
    bool List(std::vector<SessionInfo>& out, std::string& error) override {
        out.clear();
        char** ids = nullptr;
        // A negative count is a negated errno value, so -count goes to strerror; on this path out
        // stays empty.
        const int count = ::sd_get_sessions(&ids);
        if (count < 0) {
            error = std::string("sd_get_sessions: ") + std::strerror(-count);
            return false;
        }
        char* ownText = nullptr;
        // pid 0 means the calling process. If it has no session, own is empty and no session is
        // marked as its own.
        const std::string own = ::sd_pid_get_session(0, &ownText) >= 0 ? Take(ownText) : "";
        for (int i = 0; i < count; ++i) {
            SessionInfo session;
            session.id = ids[i];
            session.own = !own.empty() && session.id == own;
            char* text = nullptr;
            if (::sd_session_get_state(ids[i], &text) >= 0) {
                session.state = Take(text);
            }
            text = nullptr;
            if (::sd_session_get_seat(ids[i], &text) >= 0) {
                session.seat = Take(text);
            }
            text = nullptr;
            if (::sd_session_get_type(ids[i], &text) >= 0) {
                session.type = Take(text);
            }
            text = nullptr;
            if (::sd_session_get_class(ids[i], &text) >= 0) {
                session.klass = Take(text);
            }
            text = nullptr;
            if (::sd_session_get_service(ids[i], &text) >= 0) {
                session.service = Take(text);
            }
            text = nullptr;
            if (::sd_session_get_remote_host(ids[i], &text) >= 0) {
                session.remote_host = Take(text);
            }
            // Only a positive answer counts as remote; an error counts as not remote.
            session.remote = ::sd_session_is_remote(ids[i]) > 0;
            uid_t uid = 0;
            // On failure uid keeps SessionInfo's default.
            if (::sd_session_get_uid(ids[i], &uid) >= 0) {
                session.uid = static_cast<long>(uid);
            }
            std::free(ids[i]);
            out.push_back(std::move(session));
        }
        std::free(ids);
        return true;
    }
};

} // namespace

std::unique_ptr<SessionSource> MakeLinuxSessionSource() {
    return std::make_unique<LinuxSessionSource>();
}

} // namespace qs::sys
