/*
 * Owns the process's single IM client and coordinates replacing it, logging in and logging out.
 * m_clientLock guards the client pointer and the login bookkeeping, while the slow client calls
 * run outside it on a copied pointer. A logout-request counter, a count of logins under way and a
 * logged-in flag together let Logout and InitEMClient cancel a login still running: Login compares
 * the counter from before and after its call and logs out again when it changed. The instance
 * empties its data folder when first built and logs out when destroyed.
 */
#include "net/em_client_manage.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "net/debug_level_flags.h"
#include "net/im_settings.h"
#include "platform/win/debug_output.h"

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

constexpr const wchar_t* kImLog = L"myEasemob.txt";
constexpr std::size_t kExceptionTextLimit = 1024;

// Null becomes an empty text; a longer text keeps only its first 1024 bytes.
std::string LimitText(const char* text) {
    std::string limited = text != nullptr ? text : "";
    if (limited.size() > kExceptionTextLimit) {
        limited.resize(kExceptionTextLimit);
    }
    return limited;
}

// Unlike the other diagnostics, failures go to the debugger output whatever OutputLevelFlag says.
void LogInitFailure(const std::string& line) {
    qs::win::OutputDebugText(line);
    WriteLog(kImLog, line);
}

void LogDeleteFailure(const std::wstring& path) {
    WriteLog(kImLog, FormatString("fun:[%s],path:[%s]\n", "CEMClientManage::DeleteAllEasemobFile",
                                  WideToAnsi(path).c_str()));
}

std::wstring ImDataFolder() {
    // The two parts are joined with no separator between them.
    return FormatWideString(L"%ls%ls", GetDataFolder().c_str(), L"EasemobDemo");
}

} // namespace

CEMClientManage& CEMClientManage::GetInstance() {
    // Built on first call, with thread-safe initialization, and destroyed at process exit.
    static CEMClientManage instance;
    return instance;
}

CEMClientManage::CEMClientManage() {
    // Files left by an earlier run are deleted before any client exists; the folder itself is
    // kept.
    DeleteAllEasemobFile(ImDataFolder(), true);
}

CEMClientManage::~CEMClientManage() {
    try {
        Logout();
    } catch (...) {
        // Nothing may escape at process exit; the broker ends the session
        // when the connection goes away.
    }
    // Releasing under the lock means a concurrent GetClient gets either the old client or null.
    std::lock_guard lock(m_clientLock);
    m_pClient.reset();
}

void CEMClientManage::DeleteAllEasemobFile(const std::wstring& folder, bool keepFolder) {
    namespace fs = std::filesystem;
    if (folder.empty()) {
        return;
    }
    std::wstring base = folder;
    // base always ends in '/' and serves both for listing and for the final removal.
    if (base.back() != L'/') {
        base += L'/';
    }
    std::error_code error;
    fs::directory_iterator it(fs::path(base), error);
    // A folder that cannot be listed (or is missing) has nothing to delete.
    if (!error) {
        // The error-code overloads keep a failing entry from throwing, so one bad entry does not
        // end the cleanup with an exception.
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            const fs::path path = it->path();
            std::error_code statusError;
            // The link itself, never its target: a link planted in the shared
            // data folder must not make us delete files elsewhere.
            const fs::file_status status = fs::symlink_status(path, statusError);
            if (!statusError && fs::is_directory(status)) {
                // A subfolder is emptied and then removed itself, since keepFolder is false for
                // it.
                DeleteAllEasemobFile(path.wstring(), false);
                continue;
            }
            std::error_code removeError;
            // remove also returns false for a file that has already vanished, which is logged like
            // any other failure.
            if (!fs::remove(path, removeError) || removeError) {
                LogDeleteFailure(path.wstring());
            }
        }
    }
    if (!keepFolder) {
        std::error_code removeError;
        if (!fs::remove(fs::path(base), removeError) || removeError) {
            LogDeleteFailure(base);
        }
    }
}

bool CEMClientManage::InitEMClient() {
    const char* function = "CEMClientManage::InitEMClient";
    try {
        // The client being replaced is logged out and loses its listeners
        // first, so it can neither stay connected nor call a listener that
        // has moved on to the new client.
        EMClientPtr previous;
        {
            std::lock_guard lock(m_clientLock);
            // Taking the client out under the lock means no GetClient caller gets the old client
            // from here on.
            previous = std::move(m_pClient);
        }
        if (previous) {
            bool logOut = false;
            {
                std::lock_guard lock(m_clientLock);
                // Counting a request here also cancels a login on the old client that is still
                // under way: that login sees the changed count and logs out itself.
                ++m_logoutRequests;
                logOut = m_bLoggedIn.exchange(false) || m_loginsUnderWay > 0;
            }
            if (logOut) {
                previous->logout();
            }
            // With its listeners gone, the old client can no longer call the controller, which
            // will be registered on the new one.
            previous->removeAllListeners();
            previous.reset();
        }

        const std::wstring folder = ImDataFolder();
        CreateDirectoryTree(folder + L"/");
        const std::string folderUtf8 = WideToUtf8(folder);
        const qs::net::ImSettings settings = qs::net::GetImSettings();

        std::string failure;
        EMChatConfigsPtr configs =
            std::make_shared<EMChatConfigs>(folderUtf8, folderUtf8, settings.appKey, 0);
        if (!configs) {
            failure = "EMChatConfigsPtr 对象初始化失败";
        } else {
            configs->setProtocolLevel(4);
            configs->setAutoReconnect(true);
            configs->setKeepSession(true);
            configs->setRequireDeliveryAck(true);
            configs->setCheckSender(true);
            configs->setTcpNoDelay(true);
            configs->setWriteLogFile(true);
            configs->setDeviceName("windows");
            configs->setLogLevel(EasemobLevelFlag.load() ? 0 : 2);
            // Server, port and TLS come from the settings read above; the other options are fixed.
            configs->setServerAddress(settings.serverHost, settings.serverPort);
            configs->setTls(settings.useTls, settings.caFile);
            EMClientPtr client = EMClient::create(configs);
            if (!client) {
                failure = "EMClient::create(),初始化失败";
            } else {
                std::lock_guard lock(m_clientLock);
                // On every failure path m_pClient stays empty, because the previous client was
                // already moved out.
                m_pClient = std::move(client);
                return true;
            }
        }
        LogInitFailure(FormatString("fun:[%s],err:[%s]\r\n", function, failure.c_str()));
    } catch (const std::bad_alloc& e) {
        LogInitFailure(FormatString("fun:[%s],CMemoryException异常,err:[%s]\r\n", function,
                                    LimitText(e.what()).c_str()));
    } catch (const std::filesystem::filesystem_error& e) {
        LogInitFailure(FormatString("fun:[%s],CFileException异常,err:[%s]\r\n", function,
                                    LimitText(e.what()).c_str()));
    } catch (const std::ios_base::failure& e) {
        LogInitFailure(FormatString("fun:[%s],CFileException异常,err:[%s]\r\n", function,
                                    LimitText(e.what()).c_str()));
    } catch (const std::exception& e) {
        LogInitFailure(FormatString("fun:[%s],CException异常,err:[%s]\r\n", function,
                                    LimitText(e.what()).c_str()));
    } catch (...) {
        LogInitFailure(FormatString("fun:[%s],err:[%s]\r\n", function, "未知异常"));
    }
    return false;
}

bool CEMClientManage::Login(std::string userId, std::string password, std::string& error) {
    error.clear();
    try {
        EMClientPtr client;
        uint64_t logoutsBefore = 0;
        {
            std::lock_guard lock(m_clientLock);
            // The pointer is copied so the slow login runs without the lock, on a client that
            // cannot be freed meanwhile.
            client = m_pClient;
            if (!client) {
                error = "环信初始化失败";
                return false;
            }
            ++m_loginsUnderWay;
            logoutsBefore = m_logoutRequests;
        }
        qs::im::EMErrorPtr result;
        try {
            result = client->login(userId, password);
        } catch (...) {
            // The count is restored before the exception reaches the outer catch, or later logouts
            // would wrongly think a login is running.
            std::lock_guard lock(m_clientLock);
            --m_loginsUnderWay;
            throw;
        }
        bool cancelled = false;
        {
            std::lock_guard lock(m_clientLock);
            --m_loginsUnderWay;
            if (result && result->mErrorCode == 0) {
                // A logout asked for while the login was under way wins: the
                // login thread may have been given up by then.
                cancelled = m_logoutRequests != logoutsBefore || m_pClient != client;
                if (!cancelled) {
                    m_bLoggedIn.store(true);
                    return true;
                }
            }
        }
        if (!result) {
            error = "EMErrorPtr is empty";
            return false;
        }
        if (cancelled) {
            // The logout goes to the client that logged in, outside the lock.
            client->logout();
            error = "login cancelled by a logout";
            return false;
        }
        error = result->mDescription;
        return false;
    } catch (const std::exception& e) {
        error = LimitText(e.what());
    } catch (...) {
        error = "未知异常";
    }
    return false;
}

void CEMClientManage::Logout() {
    EMClientPtr client;
    bool logOut = false;
    {
        std::lock_guard lock(m_clientLock);
        // The request is counted even with no client, and before the flag is read, so a login
        // finishing after this lock undoes itself.
        ++m_logoutRequests;
        client = m_pClient;
        if (client) {
            // Logout is sent while a login runs even though the flag is still false, because that
            // login may yet succeed.
            logOut = m_bLoggedIn.exchange(false) || m_loginsUnderWay > 0;
        }
    }
    if (logOut) {
        client->logout();
    }
}

EMClientPtr CEMClientManage::GetClient() const {
    std::lock_guard lock(m_clientLock);
    // A shared copy: the caller keeps the client alive even if InitEMClient replaces it meanwhile.
    return m_pClient;
}
