#pragma once

#include "platform/im/command_publisher.h"

#include <string>
#include <utility>
#include <vector>

// The command line of im_send:
//   im_send --to CANDIDATE --action ACTION [--attr NAME=VALUE]... [--attr-file NAME=PATH]...
//           [--host HOST] [--port PORT] [--appkey ORG#APP] [--user PROCTOR]
//           [--password-file PATH]
// The password is read from the file named by --password-file or from the
// environment variable QS_IM_PASSWORD, never from the command line, where
// every user of the machine could read it.
namespace qs::tools {

struct ImSendOptions {
    qs::im::PublisherAccount account;
    std::string candidate;
    std::string action;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool help = false;
};

// False with a reason in `error` on a bad or incomplete command line.
bool ParseImSendOptions(const std::vector<std::string>& args, const char* passwordFromEnvironment,
                        ImSendOptions& options, std::string& error);

const char* ImSendUsage();

} // namespace qs::tools
