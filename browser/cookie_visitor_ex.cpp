/*
 * Keeps the process-wide cookie snapshot and drives the login's cookie visit. The snapshot list
 * and its address are function-local statics guarded by one mutex, and every accessor copies under
 * that mutex. CCookieVisitorEx::Begin records the address and starts a new generation. Visit
 * rebuilds the snapshot from the store's callbacks and picks out the _uid value, and OnNoCookies
 * retries on a growing delay before Finish reports to the delegate. The installed reader hands the
 * snapshot to qs::net and, when it is empty, reads the store again off the UI thread.
 */
#include "browser/cookie_visitor_ex.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "net/cookie_source.h"
#include "platform/cef/cef_engine.h"

#include <chrono>
#include <cinttypes>
#include <condition_variable>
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

std::string& SnapshotAddress() {
    static std::string address;
    return address;
}

constexpr const wchar_t* kBrowserLog = L"cefBrowser.txt";

CookieRecord ToRecord(const CefCookie& cookie) {
    CookieRecord record;
    // Flags become 0 or 1, and the expiry is written as a decimal integer only for cookies that
    // have one; the two access-time fields stay empty.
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
    return record;
}

// One read of the store for a request that found the snapshot empty; the request's thread
// waits on it while the visit runs on the UI thread.
struct StoreReading {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::vector<CookieRecord> records;
};

class StoreReadingVisitor : public CefCookieVisitor {
public:
    explicit StoreReadingVisitor(std::shared_ptr<StoreReading> reading)
        : reading_(std::move(reading)) {}
    // Collects records until the last one (count + 1 == total) and then publishes them all at
    // once; returning false stops the visit there.
    bool Visit(const CefCookie& cookie, int count, int total, bool&) override {
        records_.push_back(ToRecord(cookie));
        if (count + 1 != total) {
            return true;
        }
        End();
        return false;
    }
    void OnNoCookies() override { End(); }

private:
    void End() {
        std::lock_guard lock(reading_->mutex);
        reading_->records = std::move(records_);
        reading_->done = true;
        reading_->done_changed.notify_all();
    }

    std::shared_ptr<StoreReading> reading_;
    std::vector<CookieRecord> records_;
};

// The store's cookies for the login's address, read once more; empty when there is no login,
// no engine, or no answer in time, and never waited for on the UI thread (whose loop runs the
// visit).
std::vector<CookieRecord> ReadStoreAgain(const std::string& address) {
    // The posted task and this thread share the reading, so it outlives whichever side finishes
    // last, including a wait that times out.
    auto reading = std::make_shared<StoreReading>();
    const bool posted = CefPostTask(TID_UI, [address, reading] {
        CefRefPtr<CefCookieManager> store = CefCookieManager::GetGlobalManager();
        auto visitor = std::make_shared<StoreReadingVisitor>(reading);
        if (!store || !store->VisitUrlCookies(address, true, visitor)) {
            // A missing store or a refused visit still ends the reading with no records, so the
            // waiter is not left to time out.
            visitor->OnNoCookies();
        }
    });
    if (!posted) {
        return {};
    }
    std::unique_lock lock(reading->mutex);
    // Waits up to 5000 ms; the predicate covers spurious wakeups and an answer that arrived before
    // the wait began.
    if (!reading->done_changed.wait_for(lock, std::chrono::milliseconds(kCookieStoreReadAgainMs),
                                        [&] { return reading->done; })) {
        WriteLog(kBrowserLog,
                 FormatString("fun:[%s],err:[the cookie store gave no answer in %lld ms]\n",
                              "ReadCookieSnapshot",
                              static_cast<long long>(kCookieStoreReadAgainMs)));
        return {};
    }
    return reading->records;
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

void SetCookieSnapshotAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(SnapshotLock());
    SnapshotAddress() = address;
}

std::string GetCookieSnapshotAddress() {
    std::lock_guard<std::mutex> guard(SnapshotLock());
    return SnapshotAddress();
}

std::optional<int64_t> EmptyCookieVisitRetryDelayMs(int tries) {
    // Try 0 waits 250 ms, try 1 waits 500 ms, try 2 waits 1000 ms, and tries 3 to 7 wait 2000 ms
    // each. From try 8 on, or for a negative count, there is no further retry.
    constexpr int64_t kDelaysMs[] = {250, 500, 1000, 2000, 2000, 2000, 2000, 2000};
    if (tries < 0 || tries >= static_cast<int>(std::size(kDelaysMs))) {
        return std::nullopt;
    }
    return kDelaysMs[tries];
}

void InstallCookieSnapshotReader() {
    qs::net::SetCookieSnapshotReader([] {
        std::vector<CookieRecord> records = GetCookieSnapshot();
        // The address is read only when the snapshot is empty. The store is read again only off
        // the UI thread, because the visit itself runs in the UI loop.
        const std::string address = records.empty() ? GetCookieSnapshotAddress() : std::string();
        if (!address.empty() && !CefCurrentlyOn(TID_UI)) {
            // The login's visit may have found nothing the page had set; the request reads the
            // store once more before it goes out without cookies.
            records = ReadStoreAgain(address);
            WriteLog(kBrowserLog,
                     FormatString("fun:[%s],err:[the cookie snapshot is empty; the store read "
                                  "again gave %zu cookies]\n",
                                  "ReadCookieSnapshot", records.size()));
            std::lock_guard<std::mutex> guard(SnapshotLock());
            // If the login's own visit filled the snapshot in the meantime, that snapshot is kept;
            // only an empty one takes the records read here.
            if (Snapshot().empty()) {
                Snapshot() = records;
            }
        }
        std::vector<qs::net::PageCookie> cookies;
        for (const CookieRecord& record : records) {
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
        // The whole string must parse: "123" gives an expiry of 123, while "12x" or "" leaves a
        // session cookie.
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
        // Deletes by name only at the domain's root address, with the scheme chosen by the secure
        // flag.
        store->DeleteCookies(AddressForDomain(record), record.name);
    }
}

void CCookieVisitorEx::Begin(const std::string& address) {
    // The new generation invalidates retries posted for an earlier login, because VisitAgain drops
    // any task whose generation differs.
    ++generation_;
    tries_ = 0;
    uid_.clear();
    address_ = address;
    SetCookieSnapshotAddress(address);
}

void CCookieVisitorEx::OnNoCookies() {
    const std::optional<int64_t> delay = EmptyCookieVisitRetryDelayMs(tries_);
    if (!delay) {
        WriteLog(kBrowserLog, FormatString("fun:[%s],err:[the sign-in's cookie visit found no "
                                           "cookie after %d more tries; gone on without]\n",
                                           "CCookieVisitorEx::OnNoCookies", tries_));
        Finish();
        return;
    }
    ++tries_;
    WriteLog(kBrowserLog,
             FormatString("fun:[%s],err:[the sign-in's cookie visit found no cookie; "
                          "tried again in %lld ms (try %d)]\n",
                          "CCookieVisitorEx::OnNoCookies", static_cast<long long>(*delay), tries_));
    // The task holds only a weak reference, so a destroyed visitor is skipped; it carries the
    // generation current at the time of posting.
    const std::weak_ptr<CCookieVisitorEx> self = weak_from_this();
    const uint64_t generation = generation_;
    const bool posted = CefPostDelayedTask(
        TID_UI,
        [self, generation] {
            if (auto visitor = self.lock()) {
                visitor->VisitAgain(generation);
            }
        },
        *delay);
    // If the task cannot be posted, the visit ends at once so that the delegate still hears of it.
    if (!posted) {
        Finish();
    }
}

void CCookieVisitorEx::VisitAgain(uint64_t generation) {
    if (generation != generation_) {
        return; // logged out, or a later login's visit has begun
    }
    CefRefPtr<CefCookieManager> store = CefCookieManager::GetGlobalManager();
    if (!store || !store->VisitUrlCookies(address_, true, shared_from_this())) {
        Finish();
    }
}

bool CCookieVisitorEx::Visit(const CefCookie& cookie, int count, int total, bool&) {
    // The first cookie of a visit replaces the snapshot and forgets any earlier _uid, so a retry
    // or repeat visit never mixes with older records.
    if (count == 0) {
        ClearCookieSnapshot();
        uid_.clear();
    }
    const CookieRecord record = ToRecord(cookie);
    if (record.name == "_uid") {
        uid_ = record.value;
    }
    AppendCookieSnapshot(record);
    if (count + 1 != total) {
        return true;
    }
    Finish();
    return false;
}

void CCookieVisitorEx::Finish() {
    WriteLog(kBrowserLog, "cookie finish\n");
    // Without a delegate the visit ends with only the log lines. The visit-done notice also needs
    // a browser id of zero or more, while the _uid report goes out even when it is empty.
    if (delegate_) {
        WriteLog(kBrowserLog, "cookie finish notify\n");
        delegate_->OnCookieUid(uid_, "");
        if (browser_id_ >= 0) {
            delegate_->OnCookieVisitDone(browser_id_);
        }
    }
}
