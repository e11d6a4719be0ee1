#pragma once

// The browser process's command line: the conditional GPU, view and cache
// switches, the fixed list and the proxy decision between its seventh and
// eighth entries. Kept as data and pure functions so that the order and the
// values can be checked as tables.

#include "platform/cef/cef_command_line.h"

#include <optional>
#include <string>
#include <vector>

struct CefSwitchEntry {
    const char* name;
    const char* value; // null for a switch without value
};

// Entries 1 to 7 and 8 to 21 of the fixed list, in order.
const std::vector<CefSwitchEntry>& FixedSwitchesBeforeProxy();
const std::vector<CefSwitchEntry>& FixedSwitchesAfterProxy();

// Appends the conditional switches that the given command line calls for.
void AppendConditionalSwitches(CefCommandLine& command_line);

// What the proxy decision sets and appends. hosts_reachable is the answer of
// the host check, asked only when PROXY is on (nullopt when it was not asked).
struct ProxyDecision {
    bool use_proxy_flag = false;
    bool direct_connect_flag = false;
    bool use_proxy_server = false; // "proxy-server" instead of "no-proxy-server"
    const char* log_text = "";
};
ProxyDecision DecideProxy(bool proxy_enabled, std::optional<bool> hosts_reachable);

// The proxy's hosts from the settings, in the order "proxy-server" names them.
std::vector<std::string> BrowserProxyHosts();

// The value of "proxy-server": each host with port 10128, joined by commas.
std::string BuildProxyServerValue(const std::vector<std::string>& hosts);

inline constexpr int kBrowserProxyPort = 10128;
