#pragma once

// One running program per user: a named lock that the first instance holds until it ends. On
// Linux it is an abstract UNIX socket named after the lock and the user, which the kernel frees
// when the process ends in any way (no stale lock file after a crash).

#include <string>

namespace qs::win {

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(std::string name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Unavailable };
    // Takes the lock. Unavailable: no socket could be made (the caller goes on as the first
    // instance, as a program does whose named lock cannot be created).
    Result Acquire();
    bool Held() const { return fd_ >= 0; }

private:
    std::string name_;
    int fd_ = -1;
};

} // namespace qs::win
