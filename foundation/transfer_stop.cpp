/*
 * Each thread holds its own stop token. A ScopedTransferStop installs a new one, and its
 * destructor restores the previous one, so scopes can nest.
 */
#include "foundation/transfer_stop.h"

namespace qs::net {

namespace {
thread_local std::stop_token t_token;
} // namespace

ScopedTransferStop::ScopedTransferStop(std::stop_token token) : previous_(t_token) {
    t_token = std::move(token);
}

ScopedTransferStop::~ScopedTransferStop() {
    t_token = previous_;
}

bool TransferStopRequested() {
    return t_token.stop_requested();
}

} // namespace qs::net
