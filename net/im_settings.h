#pragma once

#include <string>
#include <vector>

// Deployment settings of the IM channel, read afresh at each call:
// - "security.ini" [im] appkey: the application key "organisation#application";
// - "config.ini" [IM] SERVER and PORT: the IM broker's address (PORT defaults
//   to 1883), TLS: 1 (the default) to reach it over TLS with its certificate
//   verified, 0 for a plain connection (a broker on the same PC only),
//   CAFILE: the certificates to verify it with (absolute, or relative to the
//   program folder; the system's trusted ones when empty), PROCTORS: the
//   proctor accounts whose commands are obeyed, separated by commas. Without
//   any, no command is obeyed.
namespace qs::net {

struct ImSettings {
    std::string appKey;
    std::string serverHost;
    int serverPort = 1883;
    bool useTls = true;
    std::string caFile;
    std::vector<std::string> proctors;
};

ImSettings GetImSettings();

} // namespace qs::net
