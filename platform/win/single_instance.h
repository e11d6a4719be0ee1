#pragma once

// One running program per user and lock name: a lock that the first instance holds until it
// ends. On Linux it is an flock on a file in a folder only the user's account can enter (the
// user's runtime folder, else the given fallback folder), which the kernel frees when the
// process ends in any way. Another account can neither make the file nor hold its lock, so it
// cannot keep the user's program from starting.

#include <string>

namespace qs::win {

class SingleInstanceLock {
public:
    // name: the lock's name (a file name); fallbackFolder: where the lock lives when the user's
    // runtime folder ($XDG_RUNTIME_DIR) is missing or not the user's own with no access for
    // others (the program passes its data folder).
    SingleInstanceLock(std::string name, std::string fallbackFolder);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Unavailable };
    // Takes the lock. Unavailable: no lock file could be made or locked in a folder of the
    // user's own (the caller goes on as the first instance, as a program does whose named lock
    // cannot be created).
    Result Acquire();
    bool Held() const { return fd_ >= 0; }
    // The lock file (after Acquire; empty when none was made).
    const std::string& Path() const { return path_; }

private:
    std::string name_;
    std::string fallbackFolder_;
    std::string path_;
    int fd_ = -1;
};

} // namespace qs::win
