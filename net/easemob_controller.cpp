/*
 * Filters the IM client's command messages and hands the accepted ones to a delegate. Register
 * stamps a registration time and copies the proctor list before it adds the chat, group and
 * connection listeners. onReceiveCmdMessages, on the client's thread, then drops any message that
 * predates that time, is stamped too far ahead, has other than one command body, comes from an
 * unlisted sender or repeats an obeyed id. Capture and alert commands that pass reach the
 * delegate, read through an atomic pointer. The proctor list and the obeyed-id memory each have
 * their own mutex because Register and the client's thread may reach them at once.
 */
#include "net/easemob_controller.h"

#include "foundation/json_helper.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "net/debug_level_flags.h"
#include "net/em_client_manage.h"
#include "net/im_settings.h"
#include "platform/win/debug_output.h"

#include <algorithm>
#include <cstdlib>

using qs::im::EMAttributeMap;
using qs::im::EMCmdMessageBody;
using qs::im::EMMessageBody;

namespace {

constexpr const wchar_t* kChannelLog = L"easemob.txt";
constexpr const char* kReceiveFunction = "CEasemobController::onReceiveCmdMessages";

// The named attribute as text; false when it is missing, has no value, is
// not a text or is empty.
bool ReadTextAttribute(const EMAttributeMap& attributes, const char* name, std::string& text) {
    // A key that is present but holds a null value counts as missing, so the value is never
    // dereferenced.
    const auto found = attributes.find(name);
    if (found == attributes.end() || !found->second) {
        return false;
    }
    // A value that readText cannot give as text, or that gives an empty text, is treated like a
    // missing one; the caller then skips the command without a log line.
    return found->second->readText(text) && !text.empty();
}

void ShowReceivedText(const std::string& text) {
    // Shown only with OutputLevelFlag on, converted by Utf8ToAnsi before it goes to the debugger
    // output.
    if (OutputLevelFlag.load()) {
        qs::win::OutputDebugText(Utf8ToAnsi(text));
    }
}

} // namespace

void CEasemobController::Register() {
    // The time goes first: a message delivered as soon as the listeners are
    // in must already meet the filter, not a time of zero.
    m_registrationTime.store(std::strtoll(GetCurrentTimeMsText().c_str(), nullptr, 10));
    {
        // The settings are read before the lock is taken, so IsProctor on the client's thread is
        // not held up by the read; the copy is then moved in under the lock.
        std::vector<std::string> proctors = qs::net::GetImSettings().proctors;
        std::lock_guard lock(m_proctorLock);
        m_proctors = std::move(proctors);
    }
    // GetClient is asked afresh for each listener; when there is no client, that listener is
    // simply not added and nothing reports it.
    CEMClientManage& manage = CEMClientManage::GetInstance();
    if (EMClientPtr client = manage.GetClient()) {
        client->getChatManager().addListener(this);
    }
    if (EMClientPtr client = manage.GetClient()) {
        client->getGroupManager().addListener(this);
    }
    if (EMClientPtr client = manage.GetClient()) {
        client->addConnectionListener(this);
    }
}

void CEasemobController::Unregister() {
    CEMClientManage& manage = CEMClientManage::GetInstance();
    if (EMClientPtr client = manage.GetClient()) {
        client->getChatManager().removeListener(this);
    }
    if (EMClientPtr client = manage.GetClient()) {
        client->getGroupManager().removeListener(this);
    }
    if (EMClientPtr client = manage.GetClient()) {
        client->removeConnectionListener(this);
    }
    // The time is cleared only after the listeners are removed; at 0 the registration filter lets
    // every stamp through.
    m_registrationTime.store(0);
}

bool CEasemobController::RememberCommand(const std::string& key) {
    std::lock_guard lock(m_obeyedLock);
    // insert's second is false for a key already present; the deque is left untouched then, so it
    // never holds a key twice.
    if (!m_obeyed.insert(key).second) {
        return false;
    }
    m_obeyedOrder.push_back(key);
    // Example: with kRememberedCommands at 1024, the 1025th new key makes the deque 1025 long, so
    // the oldest key leaves both the set and the deque and they stay in step at 1024.
    if (m_obeyedOrder.size() > kRememberedCommands) {
        m_obeyed.erase(m_obeyedOrder.front());
        m_obeyedOrder.pop_front();
    }
    return true;
}

bool CEasemobController::IsProctor(const std::string& sender) const {
    std::lock_guard lock(m_proctorLock);
    // Exact, case-sensitive match by linear search; an empty proctor list lets no sender through.
    return std::find(m_proctors.begin(), m_proctors.end(), sender) != m_proctors.end();
}

void CEasemobController::onReceiveCmdMessages(const EMMessageList& messages) {
    for (const qs::im::EMMessagePtr& message : messages) {
        if (!message) {
            continue;
        }
        // While unregistered m_registrationTime is 0, so no stamp is dropped here.
        if (message->timestamp() < m_registrationTime.load()) {
            continue;
        }
        // Example: with the clock at 1,000,000 ms, a stamp up to 1,060,000 passes and 1,060,001 is
        // logged and dropped.
        if (message->timestamp() > GetCurrentTimeMs() + kFutureStampMs) {
            WriteLog(kChannelLog, FormatString("fun:[%s],from:[%s],time:[%lld],err:[%s]\n",
                                               kReceiveFunction, message->from().c_str(),
                                               static_cast<long long>(message->timestamp()),
                                               "time stamp in the future"));
            continue;
        }
        const qs::im::EMMessageBodyList& bodies = message->bodies();
        // A message with several bodies, even if one is a command, is skipped silently.
        if (bodies.size() != 1 || !bodies[0] || bodies[0]->type() != EMMessageBody::COMMAND) {
            continue;
        }
        // The type check alone is not relied on; a body that is not really a command body is
        // skipped.
        const auto* command = dynamic_cast<const EMCmdMessageBody*>(bodies[0].get());
        if (command == nullptr || command->action().empty()) {
            continue;
        }
        const std::string& action = command->action();
        const EMAttributeMap& attributes = message->ext();
        // Commands order captures and put text in front of the candidate, so
        // only the proctor accounts of the settings may give them.
        if (!IsProctor(message->from())) {
            WriteLog(kChannelLog, FormatString("fun:[%s],from:[%s],action:[%s],err:[%s]\n",
                                               kReceiveFunction, message->from().c_str(),
                                               action.c_str(), "sender is not a proctor"));
            continue;
        }
        // The same message delivered again (by the broker, or sent again by anyone who saw
        // it) is obeyed once.
        if (!message->msgId().empty() &&
            !RememberCommand(message->from() + '\n' + message->msgId())) {
            // A message without an id is never remembered and is obeyed each time it arrives; the
            // key joins sender and id with a newline so equal ids from different senders stay
            // apart.
            WriteLog(kChannelLog,
                     FormatString("fun:[%s],from:[%s],action:[%s],err:[%s]\n", kReceiveFunction,
                                  message->from().c_str(), action.c_str(), "already obeyed"));
            continue;
        }
        // The id was remembered before the action and its attribute are checked, so a repeat is
        // refused even when its first delivery was skipped below. A null delegate means accepted
        // commands are shown but go nowhere.
        CEasemobControllerDelegate* delegate = m_pDelegate.load();
        // Actions match exactly; any other action falls through with no log line.
        if (action == "CMD_EXAM_SCREEN_CAPTURE") {
            std::string captureConfig;
            if (!ReadTextAttribute(attributes, "captureConfig", captureConfig)) {
                continue;
            }
            ShowReceivedText(captureConfig);
            if (delegate != nullptr) {
                delegate->OnScreenCaptureCommand(captureConfig);
            }
        } else if (action == "CMD_APP_ALERT") {
            std::string alertData;
            if (!ReadTextAttribute(attributes, "alertData", alertData)) {
                continue;
            }
            ShowReceivedText(alertData);
            AlertRecord alert;
            std::wstring error;
            // A parse failure is logged with the received JSON and the parser's error text, both
            // converted to ANSI.
            if (!CJsonHelper::Instance().ReadAlert(alertData, alert, error)) {
                WriteLog(kChannelLog,
                         FormatString("fun:[%s],json:[%s],err:[%s]\n", kReceiveFunction,
                                      Utf8ToAnsi(alertData).c_str(), WideToAnsi(error).c_str()));
                continue;
            }
            // An alert missing any of the three texts is dropped without a log line.
            if (!alert.title.empty() && !alert.msg.empty() && !alert.okTitle.empty() &&
                delegate != nullptr) {
                delegate->OnAppAlert(alert);
            }
        }
    }
}

void CEasemobController::onConnect() {
    if (OutputLevelFlag.load()) {
        qs::win::OutputDebugText(FormatString("fun:[%s],time:%s\r\n",
                                              "CEasemobController::onConnect",
                                              FormatTimeMs(GetCurrentTimeMs()).c_str()));
    }
}

void CEasemobController::onPong() {
    if (OutputLevelFlag.load()) {
        qs::win::OutputDebugText(FormatString("fun:[%s],time:%s\r\n", "CEasemobController::onPong",
                                              FormatTimeMs(GetCurrentTimeMs()).c_str()));
    }
}

// A null error is written as code -1 with an empty text; the line always goes to the channel log
// and to the debugger only with OutputLevelFlag on.
void CEasemobController::onDisconnect(EMErrorPtr error) {
    const std::string line =
        FormatString("fun:[%s],code:%d,err:%s,time:%s\r\n", "CEasemobController::onDisconnect",
                     error ? error->mErrorCode : -1, error ? error->mDescription.c_str() : "",
                     FormatTimeMs(GetCurrentTimeMs()).c_str());
    WriteLog(kChannelLog, line);
    if (OutputLevelFlag.load()) {
        qs::win::OutputDebugText(line);
    }
}
