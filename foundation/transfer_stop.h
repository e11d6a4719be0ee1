#pragma once

#include <stop_token>

// Threads cannot be killed safely here, so a worker that is told to stop must
// not stay blocked in a transfer. While a ScopedTransferStop lives on a
// thread, every HTTP transfer made on that thread ends with a failure within
// about a second of a stop request on the token (libcurl's progress callback
// aborts it). Worker bodies create one at their start with their own token;
// the threads of a TaskThreadSlot hold one for their body. It lives in the
// foundation so that thread owners below the HTTP layer can hold it; the
// HTTP client (net/) is what reads it.
namespace qs::net {

class ScopedTransferStop {
public:
    explicit ScopedTransferStop(std::stop_token token);
    ~ScopedTransferStop();
    ScopedTransferStop(const ScopedTransferStop&) = delete;
    ScopedTransferStop& operator=(const ScopedTransferStop&) = delete;

private:
    std::stop_token previous_;
};

// Whether the calling thread's transfers have been asked to stop.
bool TransferStopRequested();

} // namespace qs::net
