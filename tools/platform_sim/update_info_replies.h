#pragma once

// The answers of the application-information service (the update check):
// the full record of the newest client and the replies the client must turn
// down or read partly.

#include "tools/platform_sim/platform_sim.h"

#include <optional>
#include <string>

namespace platform_sim {

enum class UpdateInfoVariant {
    Full,       // "result" 1 with every member of "apkInfo" (version 4.2.1.0)
    ResultZero, // "result" 0 although "msg"."apkInfo" is present
    NoApkInfo,  // "result" 1 and "msg" without "apkInfo"
    NotJson,    // status 200 with an HTML body
    NotFound,   // status 404
    Minimal,    // "result" 1 and "apkInfo" with "version" and "message" only
};

const char* UpdateInfoVariantName(UpdateInfoVariant variant);
std::optional<UpdateInfoVariant> UpdateInfoVariantFromName(const std::string& name);

// The reply of the variant; base_url is where the full record's download
// address points (the simulator's own pages).
Reply UpdateInfoReply(UpdateInfoVariant variant, const std::string& base_url);

} // namespace platform_sim
