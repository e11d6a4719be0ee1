/*
 * Reads deployment settings from two INI files in the program folder, one key per call with an
 * empty default, and shapes them for the network code. Service origins lose their trailing
 * slashes, and the proxy credentials join user and password. A relative CA file is anchored to the
 * program folder, and the cookie origins combine the service origins with the mirror site's.
 */
#include "net/net_settings.h"

#include "foundation/file_helpers.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "net/url_tools.h"
#include "platform/win/profile_file.h"

namespace qs::net {

namespace {

// Largest value length handed to the profile reader for every key.
constexpr size_t kValueChars = 4096;

std::string ProgramFile(const char* name) {
    return WideToAnsi(GetExeFolder()) + name;
}

std::string Read(const char* file, const char* section, const char* key) {
    return qs::win::GetProfileString(section, key, "", kValueChars, ProgramFile(file));
}

std::string Services(const char* key) {
    return Read("services.ini", "services", key);
}

std::string Security(const char* section, const char* key) {
    return Read("security.ini", section, key);
}

// Origins are joined with paths that start with "/".
std::string Origin(std::string value) {
    while (!value.empty() && value.back() == '/') {
        value.pop_back();
    }
    return value;
}

} // namespace

ServiceOrigins GetServiceOrigins() {
    ServiceOrigins origins;
    origins.signOn = Origin(Services("sign_on"));
    origins.cloudDisk = Origin(Services("cloud_disk"));
    origins.examPlatform = Origin(Services("exam_platform"));
    origins.logService = Origin(Services("log_service"));
    origins.mirrorManager = Origin(Services("mirror_manager"));
    origins.appInfo = Origin(Services("app_info"));
    return origins;
}

std::string GetProxyHost() {
    return Read("services.ini", "http", "proxy_host");
}

std::string GetProxyCredentials() {
    std::string user = Security("http_proxy", "user");
    std::string password = Security("http_proxy", "password");
    // A password without a user gives no credentials at all.
    if (user.empty()) {
        return {};
    }
    return user + ":" + password;
}

std::string GetExtraCaFile() {
    std::string file = Read("services.ini", "http", "extra_ca_file");
    // A name not starting with '/' is taken relative to the program folder: "certs/ca.pem" becomes
    // the folder followed by "certs/ca.pem".
    if (!file.empty() && file.front() != '/') {
        file = ProgramFile(file.c_str());
    }
    return file;
}

std::string GetLogUploadSigningKey() {
    return Security("request_signing", "log_upload");
}

std::string GetMirrorManagerSigningKey() {
    return Security("request_signing", "mirror_manager");
}

std::string GetLocalDatabaseKey() {
    return Security("local_database", "key");
}

std::vector<std::string> GetCookieOrigins() {
    ServiceOrigins origins = GetServiceOrigins();
    std::vector<std::string> out;
    // The app-info origin is left out of this list.
    for (const std::string* origin : {&origins.signOn, &origins.cloudDisk, &origins.examPlatform,
                                      &origins.logService, &origins.mirrorManager}) {
        std::string normal = OriginText(*origin);
        // Origins whose OriginText is empty are dropped rather than listed as blanks.
        if (!normal.empty()) {
            out.push_back(normal);
        }
    }
    std::string mirror = OriginText(CPublicFunction::GetMirrorDomainUrl());
    if (!mirror.empty()) {
        out.push_back(mirror);
    }
    return out;
}

} // namespace qs::net
