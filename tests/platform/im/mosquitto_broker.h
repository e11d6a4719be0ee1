#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qs::test {

// A real mosquitto broker on a free loopback port, in a temporary folder of
// its own, with a password file and an access list: every account may read
// its own inbox, and only proctor accounts may write into a candidate's inbox
// (under their own sender name). The client id of every connection is its
// user name, so no account can take over another's session, and the broker
// keeps no retained message (docs/im-broker.md). Stop and Start
// again keep the port.
class MosquittoBroker {
public:
    struct Account {
        std::string user;
        std::string password;
        bool proctor = false;
    };

    MosquittoBroker(std::string appKey, std::vector<Account> accounts);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Makes the listener speak TLS with this certificate (call before Start).
    void EnableTls(std::string certFile, std::string keyFile) {
        certFile_ = std::move(certFile);
        keyFile_ = std::move(keyFile);
    }

    // Lets the broker keep retained messages, as a broker set up without the
    // guide's "retain_available false" does (call before Start).
    void AllowRetainedMessages() { retainAvailable_ = true; }

    // Starts the broker and waits until it accepts connections; false (with
    // the reason in Error()) when it does not come up.
    bool Start();
    void Stop();

    int Port() const { return port_; }
    const std::string& Error() const { return error_; }
    const std::string& Folder() const { return folder_; }

private:
    bool WriteFiles();

    std::string appKey_;
    std::vector<Account> accounts_;
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool filesWritten_ = false;
    std::string error_;
    std::string certFile_;
    std::string keyFile_;
    bool retainAvailable_ = false;
};

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

} // namespace qs::test
