#pragma once

#include "foundation/login_user_detail.h"
#include "foundation/task_thread_slot.h"

#include <memory>
#include <string>

// What the login controller hands to its owner, from its worker threads.
class CLoginUIControllerDelegate {
public:
    virtual ~CLoginUIControllerDelegate() = default;
    // Once at the end of every user-detail run.
    virtual void OnLoginUserDetail(LoginUserDetail detail) { (void)detail; }
    // On the IM login thread, just before the IM login: the owner creates
    // the IM client and registers its IM listener here.
    virtual void OnEasemobLogin() {}
};

// Runs what follows the candidate's sign-in on the exam page: fetches the
// signed-in user's details from the sign-on service, hands them to the owner
// and, outside mirror mode, logs into the IM service with the user's IM
// account; at the end of the run it logs out on a thread of its own.
//
// Each of its three threads is stopped by asking it to stop, waiting up to
// 500 ms and then leaving it behind; a thread left behind never reaches the
// delegate or starts anything again, and is joined when the controller goes.
class CLoginUIController {
public:
    CLoginUIController();
    virtual ~CLoginUIController();
    CLoginUIController(const CLoginUIController&) = delete;
    CLoginUIController& operator=(const CLoginUIController&) = delete;

    // Set by the owner before first use.
    void SetDelegate(CLoginUIControllerDelegate* delegate);

    // Ends a user-detail run still under way and starts a new one; text is
    // written into the failure log line.
    void InitLoginUserDetail(std::string text);
    // Outside mirror mode, replaces the IM login thread by one that logs in
    // with the account.
    void EasemobLogin(std::string userId, std::string password);
    // Outside mirror mode, replaces the log-out thread by a new one.
    void StartEasemobLogout();
    // Stops the user-detail thread, then the IM login thread.
    void StopLoginThreads();
    // Stops the user-detail, the IM login and the log-out threads.
    void StopAllThreads();

    // What the threads share with the controller; it outlives the controller
    // while a thread left behind still runs.
    struct Shared;

private:
    using Slot = TaskThreadSlot CLoginUIController::*;
    void StopThread(Slot slot);
    void StartThread(Slot slot, TaskThreadSlot::Body body);

    std::shared_ptr<Shared> m_shared;
    // The log-out thread stops the IM login thread, so its slot is declared
    // last: it is destroyed, and its threads joined, first.
    TaskThreadSlot m_userDetailThread{"login-detail"};
    TaskThreadSlot m_loginThread{"login-im"};
    TaskThreadSlot m_logoutThread{"login-logout"};
};
