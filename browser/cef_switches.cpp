/*
 * Holds the switch tables and the pure decisions behind the browser process's command line. The
 * two fixed lists are static vectors built on the first call and returned by reference.
 * AppendConditionalSwitches looks at the switches already present, DecideProxy maps the PROXY
 * setting and the host check onto flags and a log text, and BuildProxyServerValue formats the
 * proxy-server value.
 */
#include "browser/cef_switches.h"

const std::vector<CefSwitchEntry>& FixedSwitchesBeforeProxy() {
    static const std::vector<CefSwitchEntry> entries = {
        {"enable-media-stream", "1"},
        {"enable-experimental-web-platform-features", "1"},
        {"enable-usermedia-screen-capturing", "1"},
        {"enable-speech-input", "1"},
        {"disable-web-security", nullptr},
        {"ppapi-flash-path", "plugins\\pepflashplayer32_32_0_0_171.dll"},
        {"ppapi-flash-versions", "32.0.0.171"},
    };
    return entries;
}

const std::vector<CefSwitchEntry>& FixedSwitchesAfterProxy() {
    static const std::vector<CefSwitchEntry> entries = {
        {"process-per-site", nullptr},
        {"touch-events", "enabled"},
        {"allow-outdated-plugins", nullptr},
        {"enable-begin-frame-scheduling", nullptr},
        {"enable-smooth-scrolling", nullptr},
        {"ash-animate-from-boot-splash-screen", nullptr},
        {"disable-timeouts-for-profiling", nullptr},
        {"no-sandbox", nullptr},
        {"disable-gpu-sandbox", nullptr},
        {"disable-gpu-program-cache", nullptr},
        {"allow-running-insecure-content", nullptr},
        {"disable-gpu-vsync", "1"},
        {"--ignore-urlfetcher-cert-requests", "1"},
        {"--ignore-certificate-errors", "1"},
    };
    return entries;
}

void AppendConditionalSwitches(CefCommandLine& command_line) {
    // Off-screen rendering without a shared texture and without an explicit GPU request turns off
    // both the GPU and GPU compositing.
    if (command_line.HasSwitch("off-screen-rendering-enabled") &&
        !command_line.HasSwitch("shared-texture-enabled") &&
        !command_line.HasSwitch("enable-gpu")) {
        command_line.AppendSwitch("disable-gpu");
        command_line.AppendSwitch("disable-gpu-compositing");
    }
    if (command_line.HasSwitch("use-views") && !command_line.HasSwitch("top-chrome-md")) {
        command_line.AppendSwitchWithValue("top-chrome-md", "non-material");
    }
    // The shader disk cache is disabled only when no cache path was given, and the switch is never
    // appended twice.
    if (!command_line.HasSwitch("cache-path") &&
        !command_line.HasSwitch("disable-gpu-shader-disk-cache")) {
        command_line.AppendSwitch("disable-gpu-shader-disk-cache");
    }
}

ProxyDecision DecideProxy(bool proxy_enabled, std::optional<bool> hosts_reachable) {
    ProxyDecision decision;
    decision.use_proxy_flag = proxy_enabled;
    if (!proxy_enabled) {
        decision.log_text = "no proxy server";
        return decision;
    }
    // A check that was not asked counts as unreachable. So (true, nullopt) and (true, false) both
    // use the proxy server, while (true, true) sets direct_connect_flag and uses no proxy server.
    decision.direct_connect_flag = hosts_reachable.value_or(false);
    if (decision.direct_connect_flag) {
        decision.log_text = "no proxy server2";
    } else {
        decision.use_proxy_server = true;
        decision.log_text = "proxy server";
    }
    return decision;
}

std::string BuildProxyServerValue(const std::vector<std::string>& hosts) {
    std::string value;
    for (const std::string& host : hosts) {
        if (host.empty()) {
            continue;
        }
        // Empty hosts are skipped without leaving stray commas; an empty or all-empty list gives
        // an empty value.
        if (!value.empty()) {
            value += ",";
        }
        value += host + ":" + std::to_string(kBrowserProxyPort);
    }
    return value;
}
