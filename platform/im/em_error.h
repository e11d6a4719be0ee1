#pragma once

#include <memory>
#include <string>

namespace qs::im {

// The outcome of an IM call: code 0 means success, anything else a failure
// with a readable description. Calls that can fail hand one out by pointer.
class EMError {
public:
    enum Code {
        EM_NO_ERROR = 0,
        GENERAL_ERROR = 1,
        NETWORK_ERROR = 2,
        INVALID_USER_NAME = 101,
        INVALID_PASSWORD = 102,
        USER_ALREADY_LOGIN = 200,
        USER_AUTHENTICATION_FAILED = 202,
        SERVER_NOT_REACHABLE = 300,
        SERVER_TIMEOUT = 301,
        SERVER_NOT_CONFIGURED = 302,
        LOGIN_ABORTED = 303,
        NOT_AUTHORISED_TO_RECEIVE = 304,
    };

    EMError(int code, std::string description)
        : mErrorCode(code), mDescription(std::move(description)) {}

    int mErrorCode;
    std::string mDescription;
};

using EMErrorPtr = std::shared_ptr<EMError>;

} // namespace qs::im
