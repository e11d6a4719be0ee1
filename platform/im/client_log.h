#pragma once

#include <mutex>
#include <string>

namespace qs::im {

// The IM client's own log: "im_client.log" in the client's work folder, one
// line per event, filtered by the configured level (0 debug, 1 info, 2 error).
// Callers never hand it a password.
class ClientLog {
public:
    enum Level { Debug = 0, Info = 1, Error = 2 };

    ClientLog(const std::string& workPath, int level, bool enabled);
    void Write(Level level, const std::string& text);

private:
    std::mutex mMutex;
    std::string mPath;
    int mLevel;
};

} // namespace qs::im
