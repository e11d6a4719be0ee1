#pragma once

// One running program per user and lock name: a lock that the first instance holds until it
// ends. On Linux it is an flock on a file in a folder only the user's account can enter (the
// user's runtime folder, else the given fallback folder), which the kernel frees when the
// process ends in any way. Another account can neither make the file nor hold its lock, so it
// cannot keep the user's program from starting.
//
// The runtime folder belongs to a session, and a start can be given another one. The program's
// data folder is what two starts must never share, so the lock is also held there, on a file of
// a fixed name: however the data folder is spelled (a link, another runtime folder), a second
// start on it finds the lock taken. A file can be removed while it is locked, and the next start
// would lock a new one beside the running program: the data folder itself is locked as well (a
// folder that still holds the program's files cannot be removed), when it is the user's alone.

#include <string>

namespace qs::win {

class SingleInstanceLock {
public:
    // name: the lock's name (a file name); dataFolder: the program's data folder, where the
    // lock is held too ("instance.lock"), and where it lives when the user's runtime folder
    // ($XDG_RUNTIME_DIR) is missing or not the user's own with no access for others.
    SingleInstanceLock(std::string name, std::string dataFolder);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Unavailable };
    // Takes the lock in both places. HeldElsewhere when another process holds either.
    // Unavailable: no lock file could be made or locked in either place (the caller goes on as
    // the first instance, as a program does whose named lock cannot be created).
    Result Acquire();
    bool Held() const { return fd_ >= 0 || dataFd_ >= 0 || folderFd_ >= 0; }
    // The lock file of the runtime folder (after Acquire; empty when none was made).
    const std::string& Path() const { return path_; }
    // The lock file of the data folder (after Acquire; empty when none was made).
    const std::string& DataPath() const { return dataPath_; }

private:
    Result AcquireSessionLock();
    Result AcquireDataLock();

    std::string name_;
    std::string dataFolder_;
    std::string path_;
    std::string dataPath_;
    int fd_ = -1;
    int dataFd_ = -1;
    // The data folder itself, open and locked.
    int folderFd_ = -1;
};

} // namespace qs::win
