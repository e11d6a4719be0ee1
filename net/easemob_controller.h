#pragma once

#include "foundation/alert_record.h"
#include "platform/im/em_listeners.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

using qs::im::EMChatManagerListener;
using qs::im::EMConnectionListener;
using qs::im::EMErrorPtr;
using qs::im::EMGroupManagerListener;
using qs::im::EMMessageList;

// What the IM channel hands to its owner. Both run on the IM client's
// network thread: implementations must return quickly and hand the work to
// the UI thread.
class CEasemobControllerDelegate {
public:
    virtual ~CEasemobControllerDelegate() = default;
    // The "captureConfig" attribute of a capture command, UTF-8 JSON as received.
    virtual void OnScreenCaptureCommand(std::string captureConfig) { (void)captureConfig; }
    // A complete alert (title, message and button text all present).
    virtual void OnAppAlert(AlertRecord alert) { (void)alert; }
};

// The IM listener: keeps the proctor commands that arrived after its
// registration and came from a proctor account named in the settings, and
// hands the two known actions to its delegate. A command stamped later than
// now plus kFutureStampMs is dropped (stamped so, it would pass the
// registration filter of every later session), and a command whose message
// id it has obeyed already (one of the last kRememberedCommands) is obeyed
// no second time.
class CEasemobController : public EMChatManagerListener,
                           public EMGroupManagerListener,
                           public EMConnectionListener {
public:
    CEasemobController() = default;
    ~CEasemobController() override = default;

    // Set by the owner before Register.
    void SetDelegate(CEasemobControllerDelegate* delegate) { m_pDelegate.store(delegate); }

    // Stores the registration time, reads the proctor accounts from the
    // settings, then adds the three listeners to the current IM client.
    void Register();
    // Removes the three listeners and clears the registration time.
    void Unregister();

    // Milliseconds since 1970 of the registration; 0 while not registered.
    int64_t GetRegistrationTime() const { return m_registrationTime.load(); }

    // How far a command's time stamp may lie ahead of this PC's clock (the
    // clocks of proctor and candidate differ a little).
    static constexpr int64_t kFutureStampMs = 60 * 1000;
    // How many obeyed commands' ids are remembered.
    static constexpr std::size_t kRememberedCommands = 1024;

    void onReceiveCmdMessages(const EMMessageList& messages) override;
    void onConnect() override;
    void onDisconnect(EMErrorPtr error) override;
    void onPong() override;

private:
    bool IsProctor(const std::string& sender) const;
    // Remembers the command's id; false when it was remembered already.
    bool RememberCommand(const std::string& key);

    std::atomic<CEasemobControllerDelegate*> m_pDelegate{nullptr};
    std::atomic<int64_t> m_registrationTime{0};
    mutable std::mutex m_proctorLock;
    std::vector<std::string> m_proctors;
    // The ids of the last commands obeyed, oldest first, kept across
    // registrations so that a command delivered again to a later session is
    // known too.
    std::mutex m_obeyedLock;
    std::deque<std::string> m_obeyedOrder;
    std::unordered_set<std::string> m_obeyed;
};
