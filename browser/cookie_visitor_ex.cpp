#include "browser/cookie_visitor_ex.h"

#include "foundation/log_writer.h"
#include "net/cookie_source.h"

#include <cinttypes>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex& SnapshotLock() {
    static std::mutex lock;
    return lock;
}

std::vector<CookieRecord>& Snapshot() {
    static std::vector<CookieRecord> records;
    return records;
}

std::string AddressForDomain(const CookieRecord& record) {
    std::string host = record.domain;
    while (!host.empty() && host.front() == '.') {
        host.erase(0, 1);
    }
    return (record.secure ? "https://" : "http://") + host + "/";
}

} // namespace

std::vector<CookieRecord> GetCookieSnapshot() {
    std::lock_guard<std::mutex> guard(SnapshotLock());
    return Snapshot();
}

void ClearCookieSnapshot() {
    std::lock_guard<std::mutex> guard(SnapshotLock());
    Snapshot().clear();
}

void AppendCookieSnapshot(const CookieRecord& record) {
    std::lock_guard<std::mutex> guard(SnapshotLock());
    Snapshot().push_back(record);
}

void InstallCookieSnapshotReader() {
    qs::net::SetCookieSnapshotReader([] {
        std::vector<qs::net::PageCookie> cookies;
        for (const CookieRecord& record : GetCookieSnapshot()) {
            cookies.push_back({record.name, record.value});
        }
        return cookies;
    });
}

void RestoreSnapshotCookies(const std::string& address, const std::vector<CookieRecord>& records) {
    CefRefPtr<CefCookieManager> store = CefCookieManager::GetGlobalManager();
    if (!store) {
        return;
    }
    for (const CookieRecord& record : records) {
        CefCookie cookie;
        cookie.name = record.name;
        cookie.value = record.value;
        cookie.domain = record.domain;
        cookie.path = record.path;
        cookie.httponly = record.httponly != 0;
        cookie.secure = record.secure != 0;
        // An expiry left empty would read as the start of 1970, which makes
        // the store drop the live cookie; without a readable expiry the
        // cookie goes back as a session cookie.
        char* end = nullptr;
        const long long expires = std::strtoll(record.expires.c_str(), &end, 10);
        if (record.has_expires != 0 && !record.expires.empty() && end && *end == '\0') {
            cookie.has_expires = true;
            cookie.expires = expires;
        }
        store->SetCookie(address, cookie);
    }
}

void DeleteSnapshotCookies(const std::vector<CookieRecord>& records) {
    CefRefPtr<CefCookieManager> store = CefCookieManager::GetGlobalManager();
    if (!store) {
        return;
    }
    for (const CookieRecord& record : records) {
        store->DeleteCookies(AddressForDomain(record), record.name);
    }
}

bool CCookieVisitorEx::Visit(const CefCookie& cookie, int count, int total, bool&) {
    if (count == 0) {
        ClearCookieSnapshot();
        uid_.clear();
    }
    CookieRecord record;
    record.has_expires = cookie.has_expires ? 1 : 0;
    record.httponly = cookie.httponly ? 1 : 0;
    record.secure = cookie.secure ? 1 : 0;
    record.name = cookie.name;
    record.value = cookie.value;
    record.domain = cookie.domain;
    record.path = cookie.path;
    if (cookie.has_expires) {
        record.expires = std::to_string(static_cast<int64_t>(cookie.expires));
    }
    if (record.name == "_uid") {
        uid_ = record.value;
    }
    AppendCookieSnapshot(record);
    if (count + 1 != total) {
        return true;
    }
    WriteLog(L"cefBrowser.txt", "cookie finish\n");
    if (delegate_) {
        WriteLog(L"cefBrowser.txt", "cookie finish notify\n");
        delegate_->OnCookieUid(uid_, "");
        if (browser_id_ >= 0) {
            delegate_->OnCookieVisitDone(browser_id_);
        }
    }
    return false;
}
