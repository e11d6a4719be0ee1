/*
 * Defines the two proxy decision flags, both starting false.
 */
#include "net/proxy_flags.h"

std::atomic<bool> UseProxyFlag{false};
std::atomic<bool> DirectConnectFlag{false};
