#pragma once

// The demo exam site the simulator serves: a few static pages whose buttons call the client's
// `cef` bridge and show the JSON of the callbacks on the page. The exam login address the
// simulator hands out ("/exam/login") leads to the exam page; tests and the demo run use it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform_sim {

struct DemoPage {
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

// The page for a request path, or none when the path is not one of the site's.
std::optional<DemoPage> DemoExamPage(const std::string& path);

} // namespace platform_sim
