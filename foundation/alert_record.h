#pragma once

#include <cstdint>
#include <string>

// One alert a proctor sends to the candidate's screen.
struct AlertRecord {
    std::wstring title;
    std::wstring msg;
    std::wstring okTitle;
    // -1 when the alert carries no id.
    int32_t id = -1;
};
