#pragma once

// Which page receives which result: a page's request registers its callback key with the frame
// that made the call, and the hub's result for that key runs in that frame only. A result that
// no page asked for, or whose page has gone, is dropped and logged in "cefjs.txt". A result that
// may have been lost with its page's process goes again once the page has loaded again
// (CBrowserClient::DeliverPageResult).
//
// Keys are registered on the engine's UI thread and results run on the window's UI thread; the
// key table has its own lock.

#include "browser/browser_client.h"
#include "browser/exam_window_rules.h"

#include <memory>
#include <string>

class PageResultRouter {
public:
    // The client whose browsers the pages are in (none: keys still register, results drop).
    void SetClient(std::shared_ptr<CBrowserClient> client) { client_ = std::move(client); }

    // Results for the key go to the frame whose call of the message asked for them.
    void Register(const char* key, int browser_id, const char* message_name);
    // Runs "key(json)" in the frame registered for the key, or drops the result.
    void Run(const char* key, const std::string& json);
    // The browser registered for the key (0 when none).
    int BrowserFor(const std::string& key) const;

private:
    std::shared_ptr<CBrowserClient> client_;
    exam_window::CallbackKeyTable keys_;
};
