#include "tools/im_send/im_send_options.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    qs::tools::ImSendOptions options;
    std::string error;
    if (!qs::tools::ParseImSendOptions(args, std::getenv("QS_IM_PASSWORD"), options, error)) {
        std::fprintf(stderr, "im_send: %s\n%s", error.c_str(), qs::tools::ImSendUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(qs::tools::ImSendUsage(), stdout);
        return 0;
    }
    if (!qs::im::SendCommand(options.account, options.candidate, options.action, options.attributes,
                             error)) {
        std::fprintf(stderr, "im_send: %s\n", error.c_str());
        return 1;
    }
    std::printf("sent %s to %s\n", options.action.c_str(), options.candidate.c_str());
    return 0;
}
