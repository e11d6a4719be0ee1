#pragma once

#include "platform/im/em_client.h"

#include <atomic>
#include <mutex>
#include <string>

using qs::im::EMChatConfigs;
using qs::im::EMChatConfigsPtr;
using qs::im::EMClient;
using qs::im::EMClientPtr;

// Owns the process's IM client: empties the IM data folder once, creates the
// client before every login, logs the user in and out. One instance per
// process (GetInstance); it logs out at exit when still logged in.
class CEMClientManage {
public:
    static CEMClientManage& GetInstance();

    // Empties the IM data folder "EasemobDemo" of the data folder. The program
    // uses GetInstance; tests make instances of their own.
    CEMClientManage();
    virtual ~CEMClientManage();
    CEMClientManage(const CEMClientManage&) = delete;
    CEMClientManage& operator=(const CEMClientManage&) = delete;

    // Deletes everything inside the folder and, unless keepFolder is set, the
    // folder itself. Links are removed as links; what they point to is never
    // touched. Failures are logged to "myEasemob.txt" and the walk goes on.
    void DeleteAllEasemobFile(const std::wstring& folder, bool keepFolder);

    // Replaces the client by a new one made from the settings. A client that
    // is replaced is logged out first and loses its listeners. False (and a
    // line in "myEasemob.txt") when no client could be made.
    bool InitEMClient();

    // Logs the user in on the current client; error is empty on success.
    bool Login(std::string userId, std::string password, std::string& error);

    // Logs out when logged in (or while a login is under way, which is then
    // cancelled). Runs the client's logout at most once per login, whoever
    // calls first: the log-out thread or the destruction at exit.
    void Logout();

    // The current client (shared, so it stays valid while the caller uses it).
    EMClientPtr GetClient() const;
    bool IsLoggedIn() const { return m_bLoggedIn.load(); }

private:
    mutable std::mutex m_clientLock;
    EMClientPtr m_pClient;
    std::atomic<bool> m_bLoggedIn{false};
    // Guarded by m_clientLock: logins under way and logouts asked for, so a
    // login that ends after a logout was asked for is undone at once.
    int m_loginsUnderWay = 0;
    uint64_t m_logoutRequests = 0;
};
