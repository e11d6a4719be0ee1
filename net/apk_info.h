#pragma once

#include <cstdint>
#include <string>

// The platform's record of the newest client version, as the application-
// information service sends it under "msg"."apkInfo"; the field names are the
// reply's keys. A plain value: copying it copies every field.
struct ApkInfo {
    int32_t isForcedTooltip = -1;
    std::wstring showedversion;
    int32_t needTooltip = -1;
    std::wstring downloadurl;
    std::wstring name;
    std::wstring tooltipUrl;
    int32_t isForcedUpdate = -1;
    std::wstring apkId;
    std::wstring message;
    std::wstring type;
    int32_t downNum = -1;
    std::wstring version;

    // Every integer back to -1, every text empty.
    void Reset() { *this = ApkInfo(); }

    bool operator==(const ApkInfo&) const = default;
};
