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
// would lock a new one beside the running program: the data folder itself is locked as well,
// when it is the user's alone. A folder that still holds the program's files cannot be removed,
// but it can be renamed, and a new folder made at its path holds no lock. So the holder also
// listens on a channel named after the lock (an abstract socket, which no rename moves): a start
// that took every lock asks it, and the holder, looking at its path again as it answers, says
// which folder it keeps (the one it locked, and the one at its path now). A start whose folder is
// either is refused; a holder of the user's own that does not answer in time refuses it too.
// Another account can take the channel's name first: that holder then has no channel, and the
// locks are what they were without it.
//
// A refused start tells the holder through the same channel, so that the running program, whose
// locked exam keeps other programs' windows below its own, can show the candidate why nothing
// opened.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

typedef struct _GSource GSource;

namespace qs::win {

// A folder as the file system knows it, whatever its path.
struct FolderIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// Whether a start whose data folder is `asker` is refused by a holder that answered: it keeps
// `held` (the folder it locked) and `atHolderPath` (the folder at its path as it answered; other
// than `held` when that was renamed away). A folder that is neither is another data folder (of
// another mount namespace). What is unknown refuses: the holder is the user's own.
bool HolderKeepsFolder(const std::optional<FolderIdentity>& held,
                       const std::optional<FolderIdentity>& atHolderPath,
                       const std::optional<FolderIdentity>& asker);

class SingleInstanceLock {
public:
    // name: the lock's name (a file name); dataFolder: the program's data folder, where the
    // lock is held too ("instance.lock"), and where it lives when the user's runtime folder
    // ($XDG_RUNTIME_DIR) is missing or not the user's own with no access for others.
    SingleInstanceLock(std::string name, std::string dataFolder);
    // Closes the channel, then frees the locks. On the thread that acquired the lock.
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Unavailable };
    // Takes the lock in both places. HeldElsewhere when another process holds either, or when
    // the holder on the lock's channel keeps this data folder. Unavailable: no lock file could be
    // made or locked in either place (the caller goes on as the first instance, as a program
    // does whose named lock cannot be created). Once acquired, the channel is answered from the
    // calling thread's main context (GLib's thread-default one), which must run for the answers
    // to go out.
    Result Acquire();
    bool Held() const { return fd_ >= 0 || dataFd_ >= 0 || folderFd_ >= 0; }
    // The lock file of the runtime folder (after Acquire; empty when none was made).
    const std::string& Path() const { return path_; }
    // The lock file of the data folder (after Acquire; empty when none was made).
    const std::string& DataPath() const { return dataPath_; }

    // The holder's answer to a refused start that tells it: whether the candidate is shown that
    // the program runs already. Runs on the thread that acquired the lock; it must not wait for
    // the candidate. Without one (or an empty one) the holder answers that nothing is shown.
    void SetRefusedStartAnswer(std::function<bool()> answer) { refusedAnswer_ = std::move(answer); }

    enum class Told { Shown, NotShown, NoAnswer };
    // After Acquire answered HeldElsewhere: tells the holder, and waits at most `bound` for its
    // answer. NoAnswer when no holder of the user's listens or it did not answer in time.
    Told TellHolder(std::chrono::milliseconds bound) const;

private:
    Result AcquireSessionLock();
    Result AcquireDataLock();
    // Listens on the lock's channel, or asks the holder that listens there already.
    Result TakeChannel();
    void CloseChannel();
    // Answers a start that asks which folder is kept, and a refused start that tells.
    void AnswerAsk();
    void AnswerTell();
    // The main-context sources that call them.
    struct Sources;

    std::string name_;
    std::string dataFolder_;
    std::string path_;
    std::string dataPath_;
    int fd_ = -1;
    int dataFd_ = -1;
    // The data folder itself, open and locked.
    int folderFd_ = -1;
    // The channel: where starts ask which folder is kept, and where refused starts tell.
    int askSocket_ = -1;
    int tellSocket_ = -1;
    GSource* askSource_ = nullptr;
    GSource* tellSource_ = nullptr;
    std::function<bool()> refusedAnswer_;
};

} // namespace qs::win
