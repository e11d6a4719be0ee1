#include "net/login_ui_controller.h"

#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/reply_status.h"
#include "foundation/text_helpers.h"
#include "net/cookie_source.h"
#include "net/em_client_manage.h"
#include "net/services_api.h"
#include "net/secret_redaction.h"
#include "platform/win/debug_output.h"

#include <atomic>
#include <chrono>
#include <climits>

namespace {

constexpr const wchar_t* kLoginLog = L"loginc.txt";
constexpr auto kStopWait = std::chrono::milliseconds(500);
constexpr const char* kUserDetailThreadName = "CLoginUIController::InitLoginUserDetailThread";
constexpr const char* kLoginThreadName = "CLoginUIController::EasemobLoginThread";

void Log(const std::string& line) {
    WriteLog(kLoginLog, line);
}

// The "_uid" cookie's leading decimal digits; 0 when there are none or the
// number does not fit.
int32_t PuidFromCookie(const std::string& value) {
    long long puid = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            break;
        }
        puid = puid * 10 + (c - '0');
        if (puid > INT32_MAX) {
            return 0;
        }
    }
    return static_cast<int32_t>(puid);
}

int32_t PuidFromCookieSnapshot() {
    for (const qs::net::PageCookie& cookie : qs::net::ReadCookieSnapshot()) {
        if (cookie.name == "_uid" && !cookie.value.empty()) {
            return PuidFromCookie(cookie.value);
        }
    }
    return 0;
}

} // namespace

// A thread's effects on the controller and its owner (the delegate calls and
// the start of the IM login) happen under the delivery lock after a check of
// the thread's stop token, and a stop is requested under the same lock: once
// a stop has been asked for, the thread's result can never arrive.
struct CLoginUIController::Shared {
    std::recursive_mutex deliveryLock;
    std::atomic<CLoginUIControllerDelegate*> delegate{nullptr};
};

CLoginUIController::CLoginUIController() : m_shared(std::make_shared<Shared>()) {}

CLoginUIController::~CLoginUIController() {
    StopAllThreads();
}

void CLoginUIController::SetDelegate(CLoginUIControllerDelegate* delegate) {
    m_shared->delegate.store(delegate);
}

void CLoginUIController::StopThread(Slot slot) {
    {
        std::lock_guard delivery(m_shared->deliveryLock);
        (this->*slot).RequestStop();
    }
    (this->*slot).Stop(kStopWait);
}

void CLoginUIController::StartThread(Slot slot, TaskThreadSlot::Body body) {
    // Another caller may have started a thread in the slot since this one
    // stopped it; that one is asked to stop under the delivery lock too, so
    // its result cannot arrive, and the slot waits for it as for any other.
    {
        std::lock_guard delivery(m_shared->deliveryLock);
        (this->*slot).RequestStop();
    }
    (this->*slot).Start(std::move(body), TaskThreadSlot::Replace::StopPrevious, kStopWait);
}

void CLoginUIController::InitLoginUserDetail(std::string text) {
    Log("CLoginUIController::InitLoginUserDetail enter\n");
    StopThread(&CLoginUIController::m_userDetailThread);
    std::shared_ptr<Shared> shared = m_shared;
    // A stop also ends the sign-on request under way (the slot's thread
    // holds the transfer stop).
    StartThread(&CLoginUIController::m_userDetailThread, [this, shared,
                                                          text](std::stop_token stop) {
        LoginUserDetail detail;
        ReplyStatus status;
        std::wstring error;
        Log("GetLoginUserInfoForEasemob2|start\n");
        const bool signedOn =
            CServicesApi::GetInstance().GetLoginUserInfoForEasemob2(detail, status, error) &&
            status.success;
        Log("GetLoginUserInfoForEasemob2|end\n");
        std::lock_guard delivery(shared->deliveryLock);
        if (stop.stop_requested()) {
            return;
        }
        if (signedOn) {
            EasemobLogin(detail.imUserId, detail.imPassword);
            Log(FormatString("fun:[%s],[%d,%s]\n", kUserDetailThreadName, detail.puid,
                             detail.imUserId.c_str()));
        } else {
            detail.puid = PuidFromCookieSnapshot();
            // The error may carry the sign-on reply's own message.
            Log(qs::net::RedactSecrets(FormatString("fun:[%s],json:[%s],err:[%s]\n",
                                                    kUserDetailThreadName, Utf8ToAnsi(text).c_str(),
                                                    WideToAnsi(error).c_str())));
        }
        if (CLoginUIControllerDelegate* delegate = shared->delegate.load()) {
            delegate->OnLoginUserDetail(detail);
        }
    });
    Log("CLoginUIController::InitLoginUserDetail leave\n");
}

void CLoginUIController::EasemobLogin(std::string userId, std::string password) {
    if (CPublicFunction::IsMirrorEnabled()) {
        return;
    }
    Log("CLoginUIController::EasemobLogin|start\n");
    StopThread(&CLoginUIController::m_loginThread);
    std::shared_ptr<Shared> shared = m_shared;
    StartThread(&CLoginUIController::m_loginThread, [shared, userId,
                                                     password](std::stop_token stop) {
        Log("CLoginUIController::EasemobLogin|PubliceFun|start\n");
        {
            std::lock_guard delivery(shared->deliveryLock);
            if (stop.stop_requested()) {
                return;
            }
            if (CLoginUIControllerDelegate* delegate = shared->delegate.load()) {
                delegate->OnEasemobLogin();
            }
        }
        qs::win::OutputDebugText("easemob login start\r\n");
        std::string error;
        // A logout asked for while this login is under way cancels it.
        const bool loggedIn =
            !stop.stop_requested() && CEMClientManage::GetInstance().Login(userId, password, error);
        qs::win::OutputDebugText("easemob login end\r\n");
        if (!loggedIn) {
            Log(FormatString("fun:[%s],uid:[%s],err:[%s]\n", kLoginThreadName, userId.c_str(),
                             stop.stop_requested() && error.empty() ? "stopped" : error.c_str()));
        }
        Log("CLoginUIController::EasemobLogin|PubliceFun|end\n");
    });
    Log("CLoginUIController::EasemobLogin|end\n");
}

void CLoginUIController::StartEasemobLogout() {
    if (CPublicFunction::IsMirrorEnabled()) {
        return;
    }
    StopThread(&CLoginUIController::m_logoutThread);
    StartThread(&CLoginUIController::m_logoutThread,
                [this, shared = m_shared](std::stop_token stop) {
                    qs::win::OutputDebugText("easemob login waiting start\r\n");
                    // The IM login thread is only stopped before a stop of
                    // this thread was asked for; a log-out left behind waits
                    // for nothing and only logs out.
                    bool stopLogin = false;
                    {
                        std::lock_guard delivery(shared->deliveryLock);
                        if (!stop.stop_requested()) {
                            m_loginThread.RequestStop();
                            stopLogin = true;
                        }
                    }
                    if (stopLogin) {
                        m_loginThread.Stop(kStopWait);
                    }
                    qs::win::OutputDebugText("easemob login waiting end\r\n");
                    CEMClientManage::GetInstance().Logout();
                    qs::win::OutputDebugText("easemob login out\r\n");
                });
}

void CLoginUIController::StopLoginThreads() {
    StopThread(&CLoginUIController::m_userDetailThread);
    StopThread(&CLoginUIController::m_loginThread);
}

void CLoginUIController::StopAllThreads() {
    StopThread(&CLoginUIController::m_userDetailThread);
    StopThread(&CLoginUIController::m_loginThread);
    StopThread(&CLoginUIController::m_logoutThread);
}
