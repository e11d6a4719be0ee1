#pragma once

#include <memory>

namespace qs::net_sys {

struct SocketVersion {
    int major = 0;
    int minor = 0;
    bool operator==(const SocketVersion&) const = default;
};

// The process's socket library start and end. Every user of sockets starts it once and ends
// it once; a start that offers another version than requested must be ended right away.
class SocketRuntime {
public:
    virtual ~SocketRuntime() = default;

    // 0 on success with the offered version, else an error code.
    virtual int Startup(SocketVersion requested, SocketVersion& offered) = 0;
    virtual void Cleanup() = 0;
};

// Linux sockets need no start: the requested version is always offered.
std::unique_ptr<SocketRuntime> MakeLinuxSocketRuntime();

} // namespace qs::net_sys
