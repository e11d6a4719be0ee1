#include "tools/im_send/im_send_options.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qs::tools {

namespace {

bool SplitAssignment(const std::string& text, std::string& name, std::string& value) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    name = text.substr(0, equals);
    value = text.substr(equals + 1);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    return true;
}

} // namespace

const char* ImSendUsage() {
    return "usage: im_send --to CANDIDATE --action ACTION [--attr NAME=VALUE]...\n"
           "               [--attr-file NAME=PATH]... [--host HOST] [--port PORT]\n"
           "               [--appkey ORG#APP] [--user PROCTOR] [--password-file PATH]\n"
           "The password comes from --password-file or the environment variable\n"
           "QS_IM_PASSWORD. ORG#APP is the application key, e.g. 'mo-lab#moprobe'\n"
           "(quote it: '#' starts a shell comment).\n"
           "Exit codes: 0 the broker accepted the message (MQTT 5 acknowledgement); 1 the\n"
           "login failed, the broker could not be reached or refused the message (its\n"
           "access list lets only proctor accounts write, under their own name); 2 bad\n"
           "arguments. Acceptance does not mean the candidate is online: the broker keeps\n"
           "a message only for a candidate's live session.\n";
}

bool ParseImSendOptions(const std::vector<std::string>& args, const char* passwordFromEnvironment,
                        ImSendOptions& options, std::string& error) {
    options = ImSendOptions();
    options.account.user = "proctor1";
    std::string passwordFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return true;
        }
        if (i + 1 >= args.size()) {
            error = "missing value after " + arg;
            return false;
        }
        const std::string& value = args[++i];
        std::string name;
        std::string content;
        if (arg == "--to") {
            options.candidate = value;
        } else if (arg == "--action") {
            options.action = value;
        } else if (arg == "--attr") {
            if (!SplitAssignment(value, name, content)) {
                error = "--attr needs NAME=VALUE";
                return false;
            }
            options.attributes.emplace_back(name, content);
        } else if (arg == "--attr-file") {
            if (!SplitAssignment(value, name, content) || !ReadWholeFile(content, content)) {
                error = "--attr-file needs NAME=PATH of a readable file";
                return false;
            }
            options.attributes.emplace_back(name, content);
        } else if (arg == "--host") {
            options.account.host = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || port < 1 || port > 65535) {
                error = "--port needs a number from 1 to 65535";
                return false;
            }
            options.account.port = static_cast<int>(port);
        } else if (arg == "--appkey") {
            options.account.appKey = value;
        } else if (arg == "--user") {
            options.account.user = value;
        } else if (arg == "--password-file") {
            passwordFile = value;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (!passwordFile.empty()) {
        if (!ReadWholeFile(passwordFile, options.account.password)) {
            error = "cannot read the password file";
            return false;
        }
        while (!options.account.password.empty() && (options.account.password.back() == '\n' ||
                                                     options.account.password.back() == '\r')) {
            options.account.password.pop_back();
        }
    } else if (passwordFromEnvironment != nullptr) {
        options.account.password = passwordFromEnvironment;
    }
    if (options.candidate.empty() || options.action.empty()) {
        error = "--to and --action are required";
        return false;
    }
    if (options.account.appKey.empty()) {
        error = "--appkey is required";
        return false;
    }
    if (options.account.password.empty()) {
        error = "no password: use --password-file or QS_IM_PASSWORD";
        return false;
    }
    return true;
}

} // namespace qs::tools
