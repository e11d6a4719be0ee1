#include "platform/sys/process_source.h"
#include "platform/sys/session_source.h"

#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qs::sys {
namespace {

// sd-login hands out texts the caller frees.
std::string Take(char* text) {
    std::string value = text != nullptr ? text : "";
    std::free(text);
    return value;
}

bool HasEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool CurrentUserRunsVncServer() {
    static const char* const kServers[] = {"Xvnc", "Xtigervnc", "x11vnc", "vncserver", "Xvnc-core"};
    auto source = MakeLinuxProcessSource();
    std::vector<ProcessEntry> processes;
    std::string error;
    if (!source->Snapshot(processes, error)) {
        return false;
    }
    // The account as the process source names it: "system" for uid 0, else the login name.
    std::string self = "system";
    if (::getuid() != 0) {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[1024];
        if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 ||
            found == nullptr) {
            return false;
        }
        self = found->pw_name;
    }
    for (const auto& process : processes) {
        bool vnc = false;
        for (const char* server : kServers) {
            vnc = vnc || process.name == server;
        }
        if (!vnc) {
            continue;
        }
        std::string account;
        if (source->Account(process.pid, account) != AccountLookup::Found) {
            continue;
        }
        if (account == self) {
            return true;
        }
    }
    return false;
}

class LinuxSessionSource final : public SessionSource {
public:
    bool List(std::vector<SessionInfo>& out, std::string& error) override {
        out.clear();
        char** ids = nullptr;
        const int count = ::sd_get_sessions(&ids);
        bool logind = count >= 0;
        if (!logind) {
            error = std::string("sd_get_sessions: ") + std::strerror(-count);
        }
        for (int i = 0; i < count; ++i) {
            SessionInfo session;
            session.id = ids[i];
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
            session.remote = ::sd_session_is_remote(ids[i]) > 0;
            std::free(ids[i]);
            out.push_back(std::move(session));
        }
        std::free(ids);

        SessionInfo desktop;
        desktop.id = "desktop";
        desktop.state = "active";
        desktop.klass = "user";
        desktop.type = HasEnv("DISPLAY") ? "x11" : "tty";
        desktop.remote = true;
        if (HasEnv("SSH_CONNECTION") || HasEnv("SSH_CLIENT")) {
            desktop.service = "sshd";
        } else if (HasEnv("XRDP_SESSION")) {
            desktop.service = "xrdp";
        } else if (HasEnv("DISPLAY") && CurrentUserRunsVncServer()) {
            desktop.service = "vnc";
        }
        if (!desktop.service.empty()) {
            out.push_back(std::move(desktop));
        }
        // Without logind the desktop's own channel is still known, which is an answer.
        return true;
    }
};

} // namespace

std::unique_ptr<SessionSource> MakeLinuxSessionSource() {
    return std::make_unique<LinuxSessionSource>();
}

} // namespace qs::sys
