#pragma once

#include <atomic>

// The browser process's proxy decision, made once at start-up before any
// request: UseProxyFlag is the PROXY setting, DirectConnectFlag is set when
// every platform host answered directly. A request goes through the proxy
// only when UseProxyFlag is set and DirectConnectFlag is clear. Both are
// false at process start; they are written on the UI thread and read by the
// worker threads that make requests, hence atomic.
extern std::atomic<bool> UseProxyFlag;
extern std::atomic<bool> DirectConnectFlag;
