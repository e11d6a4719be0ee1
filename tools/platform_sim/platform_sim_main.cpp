// Runs the platform simulator on loopback until it is interrupted:
//   platform_sim [--port N] [--fault SERVICE=KIND]... [--stall-ms N] [--read-bps N]
//                [--tls-cert FILE --tls-key FILE] [--pages DIR] [--form-key PEM] [--quiet]
//                [--update-reply VARIANT]
// SIGUSR1 switches every service back to its good reply (requests held unanswered are then
// answered); SIGUSR2 switches the --fault kinds on again.
// SERVICE: signon cloudtoken cloudupload pageupload loginaddress mirrormanager
//          logupload updateinfo
// KIND:    none error garbage http500 stall redirect wrongshape huge leaky unanswered slowread
// slowread reads a request's body at --read-bps bytes a second (65536 unless given) through a
// small receive buffer, so that the client's socket holds the rest as on a slow line.
// VARIANT: full result0 noapkinfo notjson notfound minimal (the update service)

#include "tools/platform_sim/platform_sim.h"

#include "tools/platform_sim/update_info_replies.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
// 1: switch the faults off, 2: on again; read by the main loop.
volatile std::sig_atomic_t g_switch = 0;

void OnSignal(int) {
    g_stop = 1;
}

void OnSwitchSignal(int signal) {
    g_switch = signal == SIGUSR1 ? 1 : 2;
}

int Usage(std::ostream& out = std::cerr, int code = 2) {
    out << "usage: platform_sim [--port N] [--fault SERVICE=KIND]... [--stall-ms N]\n"
           "                    [--read-bps N]\n"
           "                    [--tls-cert FILE --tls-key FILE] [--pages DIR] [--form-key PEM]\n"
           "                    [--quiet]\n"
           "                    [--update-reply VARIANT]\n"
           "SERVICE: signon cloudtoken cloudupload pageupload loginaddress\n"
           "         mirrormanager logupload updateinfo\n"
           "KIND:    none error garbage http500 stall redirect wrongshape huge leaky\n"
           "         unanswered slowread (the body read at --read-bps bytes a second)\n"
           "VARIANT: full result0 noapkinfo notjson notfound minimal\n"
           "SIGUSR1: every service back to its good reply; SIGUSR2: the faults again\n\n"
        << platform_sim::ServiceListing();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    platform_sim::Options options;
    options.log_requests = true;
    std::vector<std::pair<platform_sim::Endpoint, platform_sim::Fault>> faults;
    std::optional<platform_sim::UpdateInfoVariant> update_reply;

    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool has_value = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            return Usage(std::cout, 0);
        } else if (arg == "--port" && has_value) {
            options.port = std::atoi(args[++i].c_str());
        } else if (arg == "--stall-ms" && has_value) {
            options.stall = std::chrono::milliseconds(std::atol(args[++i].c_str()));
        } else if (arg == "--read-bps" && has_value) {
            options.read_bytes_per_second =
                static_cast<std::size_t>(std::max(1L, std::atol(args[++i].c_str())));
        } else if (arg == "--tls-cert" && has_value) {
            options.tls_cert_file = args[++i];
        } else if (arg == "--tls-key" && has_value) {
            options.tls_key_file = args[++i];
        } else if (arg == "--pages" && has_value) {
            options.pages_folder = args[++i];
        } else if (arg == "--form-key" && has_value) {
            options.form_key_file = args[++i];
        } else if (arg == "--update-reply" && has_value) {
            update_reply = platform_sim::UpdateInfoVariantFromName(args[++i]);
            if (!update_reply) {
                return Usage();
            }
        } else if (arg == "--quiet") {
            options.log_requests = false;
        } else if (arg == "--fault" && has_value) {
            std::string fault_arg = args[++i];
            auto eq = fault_arg.find('=');
            auto endpoint = platform_sim::EndpointFromName(fault_arg.substr(0, eq));
            auto fault = eq == std::string::npos
                             ? std::nullopt
                             : platform_sim::FaultFromName(fault_arg.substr(eq + 1));
            if (!endpoint || !fault) {
                return Usage();
            }
            faults.emplace_back(*endpoint, *fault);
        } else {
            return Usage();
        }
    }

    for (const auto& [endpoint, fault] : faults) {
        if (fault == platform_sim::Fault::SlowRead) {
            options.receive_buffer_bytes = platform_sim::kSlowReadReceiveBufferBytes;
        }
    }
    platform_sim::PlatformSim sim(options);
    for (const auto& [endpoint, fault] : faults) {
        sim.SetFault(endpoint, fault);
    }
    if (!sim.Start()) {
        std::cerr << "platform_sim: cannot listen on " << options.host << ":" << options.port
                  << "\n";
        return 1;
    }
    if (update_reply) {
        sim.SetReply(platform_sim::Endpoint::UpdateInfo,
                     platform_sim::UpdateInfoReply(*update_reply, sim.BaseUrl()));
    }
    std::cout << "platform_sim: listening on " << sim.BaseUrl() << std::endl;

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGUSR1, OnSwitchSignal);
    std::signal(SIGUSR2, OnSwitchSignal);
    while (!g_stop) {
        usleep(200 * 1000);
        if (g_switch != 0) {
            const bool on = g_switch == 2;
            g_switch = 0;
            for (const auto& [endpoint, fault] : faults) {
                sim.SetFault(endpoint, on ? fault : platform_sim::Fault::None);
            }
            std::cout << "platform_sim: faults " << (on ? "on" : "off") << std::endl;
        }
    }
    sim.Stop();
    std::cout << "platform_sim: stopped" << std::endl;
    return 0;
}
