/*
 * Builds the update service's canned replies and maps each variant to and from its command-line
 * name through one shared table. UpdateInfoReply returns one Reply per variant. The Full and
 * ResultZero bodies share one apkInfo record whose download address is built from the given base
 * url, so that url decides where the client is sent to fetch the package.
 */
#include "tools/platform_sim/update_info_replies.h"

#include <utility>

namespace platform_sim {

namespace {

// Both lookups scan this table. A variant missing from it would have the empty name, and no name
// would parse to it, so each name here must be unique.
constexpr std::pair<UpdateInfoVariant, const char*> kVariantNames[] = {
    {UpdateInfoVariant::Full, "full"},           {UpdateInfoVariant::ResultZero, "result0"},
    {UpdateInfoVariant::NoApkInfo, "noapkinfo"}, {UpdateInfoVariant::NotJson, "notjson"},
    {UpdateInfoVariant::NotFound, "notfound"},   {UpdateInfoVariant::Minimal, "minimal"},
};

std::string FullApkInfo(const std::string& base_url) {
    // The download address is the simulator's own; it holds no quote to escape.
    return R"({"isForcedTooltip":0,"showedversion":"4.2.1","needTooltip":1,)"
           R"("downloadurl":")" +
           base_url +
           R"(/pages/QSExam-4.2.1.0.tar.gz","name":"QSExam","tooltipUrl":"",)"
           R"("isForcedUpdate":0,"apkId":"QuillSenExamClientPc","message":"修复了若干问题",)"
           R"("type":"pc","downNum":3,"version":"4.2.1.0"})";
}

} // namespace

const char* UpdateInfoVariantName(UpdateInfoVariant variant) {
    for (const auto& [known, name] : kVariantNames) {
        if (known == variant) {
            return name;
        }
    }
    // Reached only for a value that has no row in the table.
    return "";
}

// Names must match exactly, case included: "Full" gives none, which the command line reports as a
// usage error.
std::optional<UpdateInfoVariant> UpdateInfoVariantFromName(const std::string& name) {
    for (const auto& [variant, known] : kVariantNames) {
        if (name == known) {
            return variant;
        }
    }
    return std::nullopt;
}

Reply UpdateInfoReply(UpdateInfoVariant variant, const std::string& base_url) {
    switch (variant) {
    case UpdateInfoVariant::Full:
        return {200, R"({"result":1,"mes":"","msg":{"apkInfo":)" + FullApkInfo(base_url) + "}}"};
    case UpdateInfoVariant::ResultZero:
        return {200, R"({"result":0,"mes":"no record","msg":{"apkInfo":)" + FullApkInfo(base_url) +
                         "}}"};
    case UpdateInfoVariant::NoApkInfo:
        return {200, R"({"result":1,"mes":"","msg":{}})"};
    case UpdateInfoVariant::NotJson:
        return {200, "<html><body>502 Bad Gateway</body></html>", "text/html"};
    case UpdateInfoVariant::NotFound:
        return {404, "<html><body>404 Not Found</body></html>", "text/html"};
    case UpdateInfoVariant::Minimal:
        return {200, R"({"result":1,"msg":{"apkInfo":{"version":"4.2.1.0",)"
                     R"("message":"1.修复了若干问题\n2.提升了稳定性"}}})"};
    }
    // Reached only for a value outside the enum.
    return {404, "{}"};
}

} // namespace platform_sim
