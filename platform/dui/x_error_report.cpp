/*
 * Builds an error's kind and line. The kind leaves out the resource and serial, which differ from
 * error to error, so repeats fold under one kind.
 */
#include "platform/dui/x_error_report.h"

#include <cstdio>

namespace dui {

namespace {

constexpr const char* kSurvived =
    ": a resource another program took away or never had; the program goes on";

} // namespace

XErrorReport DescribeXError(const std::string& error, const std::string& request,
                            unsigned long resource, unsigned long serial) {
    char about[64];
    // The 64 bytes hold both numbers even at their widest.
    std::snprintf(about, sizeof about, " about 0x%lx (serial %lu)", resource, serial);
    const std::string what = "X error " + error + " of request " + request;
    return {what + kSurvived, what + about + kSurvived};
}

} // namespace dui
