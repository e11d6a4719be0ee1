#pragma once

#include <functional>
#include <string>
#include <vector>

// Where the service calls find the exam page's cookies. The cookie snapshot
// belongs to the browser side, which sits above this library; it installs a
// reader here at start-up that copies the snapshot (in its order) under the
// snapshot's own lock. Without a reader there are no cookies.
namespace qs::net {

struct PageCookie {
    std::string name;
    std::string value;
};

using CookieSnapshotReader = std::function<std::vector<PageCookie>()>;

// Installs the reader for the process (an empty function removes it).
void SetCookieSnapshotReader(CookieSnapshotReader reader);

// The snapshot's cookies as the installed reader gives them.
std::vector<PageCookie> ReadCookieSnapshot();

} // namespace qs::net
