#pragma once

// The demo exam site the simulator serves: a few static pages whose buttons call the client's
// `cef` bridge and show the JSON of the callbacks on the page. The exam login address the
// simulator hands out ("/exam/login") leads to the exam page; tests and the demo run use it.
// A page asked with "?run=<button id>" presses that button itself once the bridge is there, so a
// test or a script drives a road without a mouse; every callback the page receives is reported
// back to the simulator, which records it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform_sim {

// Where the site's pages report each callback the client runs in them (a form POST with
// "name", "value" and "page"), and where the reports are listed as JSON for tools outside the
// simulator's process.
inline constexpr const char* kDemoCallbackPath = "/exam/demo/callback";
inline constexpr const char* kDemoCallbackListPath = "/exam/demo/callbacks";

struct DemoPage {
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

// The page for a request path, or none when the path is not one of the site's.
std::optional<DemoPage> DemoExamPage(const std::string& path);

} // namespace platform_sim
