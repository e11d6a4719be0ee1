#pragma once

#include <memory>
#include <string>

namespace qs::im {

// What an IM client is created with. The resource and work folders hold the
// client's own files (the client's log goes into the work folder); the
// application key "organisation#application" names the service's space of
// users. The broker address is a deployment setting the owner passes in.
class EMChatConfigs {
public:
    EMChatConfigs(std::string resourcePath, std::string workPath, std::string appKey, int deviceId)
        : mResourcePath(std::move(resourcePath)), mWorkPath(std::move(workPath)),
          mAppKey(std::move(appKey)), mDeviceId(deviceId) {}

    const std::string& resourcePath() const { return mResourcePath; }
    const std::string& workPath() const { return mWorkPath; }
    const std::string& appKey() const { return mAppKey; }
    int deviceId() const { return mDeviceId; }

    // 0 logs everything (with the wire-level details), 1 connection events and
    // errors, 2 errors only, above 2 nothing. Passwords are never logged.
    void setLogLevel(int level) { mLogLevel = level; }
    int logLevel() const { return mLogLevel; }

    void setServerAddress(std::string host, int port) {
        mServerHost = std::move(host);
        mServerPort = port;
    }
    const std::string& serverHost() const { return mServerHost; }
    int serverPort() const { return mServerPort; }

    // Speak TLS to the server and verify its certificate (chain and host
    // name) against caFile, or against the system's trusted certificates when
    // caFile is empty.
    void setTls(bool on, std::string caFile = {}) {
        mUseTls = on;
        mCaFile = std::move(caFile);
    }
    bool useTls() const { return mUseTls; }
    const std::string& caFile() const { return mCaFile; }

    // The wire protocol level; 4 is MQTT 3.1.1, the only one spoken here.
    void setProtocolLevel(int level) { mProtocolLevel = level; }
    int protocolLevel() const { return mProtocolLevel; }

    // Reconnect by itself after a lost connection (with a growing pause).
    void setAutoReconnect(bool on) { mAutoReconnect = on; }
    bool autoReconnect() const { return mAutoReconnect; }
    // Keep the session on the server while disconnected, so commands sent
    // during a short outage arrive after the reconnect.
    void setKeepSession(bool on) { mKeepSession = on; }
    bool keepSession() const { return mKeepSession; }
    // Ask the server to confirm every delivery (at-least-once).
    void setRequireDeliveryAck(bool on) { mRequireDeliveryAck = on; }
    bool requireDeliveryAck() const { return mRequireDeliveryAck; }
    // Drop messages whose claimed sender differs from the account the server
    // delivered them for.
    void setCheckSender(bool on) { mCheckSender = on; }
    bool checkSender() const { return mCheckSender; }
    // Send small packets at once instead of coalescing them.
    void setTcpNoDelay(bool on) { mTcpNoDelay = on; }
    bool tcpNoDelay() const { return mTcpNoDelay; }
    // Keep the client's log "im_client.log" in the work folder.
    void setWriteLogFile(bool on) { mWriteLogFile = on; }
    bool writeLogFile() const { return mWriteLogFile; }

    // The device name, part of the connection's client id ("user@device").
    void setDeviceName(std::string name) { mDeviceName = std::move(name); }
    const std::string& deviceName() const { return mDeviceName; }

    // Seconds between keep-alive pings when nothing else is sent (5 at least).
    void setKeepAliveSeconds(int seconds) { mKeepAliveSeconds = seconds; }
    int keepAliveSeconds() const { return mKeepAliveSeconds; }
    // How long a login waits for the server's answer.
    void setLoginTimeoutMs(int ms) { mLoginTimeoutMs = ms; }
    int loginTimeoutMs() const { return mLoginTimeoutMs; }

private:
    std::string mResourcePath;
    std::string mWorkPath;
    std::string mAppKey;
    int mDeviceId;
    int mLogLevel = 2;
    std::string mServerHost;
    int mServerPort = 1883;
    bool mUseTls = false;
    std::string mCaFile;
    int mProtocolLevel = 4;
    bool mAutoReconnect = false;
    bool mKeepSession = false;
    bool mRequireDeliveryAck = false;
    bool mCheckSender = false;
    bool mTcpNoDelay = false;
    bool mWriteLogFile = false;
    std::string mDeviceName = "linux";
    int mKeepAliveSeconds = 30;
    int mLoginTimeoutMs = 10000;
};

using EMChatConfigsPtr = std::shared_ptr<EMChatConfigs>;

} // namespace qs::im
