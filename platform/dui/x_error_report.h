#pragma once

// How an X error the program survives is written (x_failure_handlers.h). The line names the
// error, the request, the resource and the request's serial; its kind names only the error and
// the request. Under a window manager that destroys windows while the toolkit still makes
// requests about them, errors come by the hundred, each about another window: they are folded by
// kind (one line, then a count), as the program's other repeating lines are.

#include <string>

namespace dui {

struct XErrorReport {
    std::string kind;
    std::string line;
};

// `error`: the error's name as the server's database gives it; `request`: the request's name
// ("X_ConfigureWindow", or "extension.minor").
XErrorReport DescribeXError(const std::string& error, const std::string& request,
                            unsigned long resource, unsigned long serial);

} // namespace dui
