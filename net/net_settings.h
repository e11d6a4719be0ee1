#pragma once

#include <string>
#include <vector>

// Deployment settings of the server access, read afresh at each call so a
// changed file counts at the next request:
// - "services.ini" in the program folder: the platform's service origins, the
//   HTTP proxy host and an optional extra CA file;
// - "security.ini" in the program folder: the proxy credentials, the request
//   signing constants and the local database key. These are never logged.
namespace qs::net {

// Origins ("https://host[:port]", no trailing slash) of the platform's services.
struct ServiceOrigins {
    std::string signOn;        // sign-on service
    std::string cloudDisk;     // cloud-disk token and upload
    std::string examPlatform;  // exam login address
    std::string logService;    // log package upload
    std::string mirrorManager; // mirror site lookup
    std::string appInfo;       // application information (update check)
};
ServiceOrigins GetServiceOrigins();

// The fixed proxy's host (an IPv4 address; "host:port" overrides the port).
std::string GetProxyHost();
// "user:password" for the proxy; empty when not configured.
std::string GetProxyCredentials();
// An extra CA file trusted beside the system's (absolute, or relative to the
// program folder); empty when none.
std::string GetExtraCaFile();

// The two 20-character constants mixed into the "enc" request signatures.
std::string GetLogUploadSigningKey();
std::string GetMirrorManagerSigningKey();

// The key of the local start-data database.
std::string GetLocalDatabaseKey();

// The origins that may receive the platform's session cookies (OriginText):
// the configured service origins and, when set, the mirror site's.
std::vector<std::string> GetCookieOrigins();

} // namespace qs::net
