#pragma once

#include <string>

// The outcome a platform reply reports about itself: whether the server
// accepted the request and the message it gave. A reply that parses but says
// "no" is not a reading failure, so callers check success here.
struct ReplyStatus {
    bool success = false;
    std::wstring message;
};
