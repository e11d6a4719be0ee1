#pragma once

// The cookie snapshot: the exam page's cookies, copied once per login into one
// process-wide list so that the program's own server requests can carry the
// same login. Every reader takes a copy under the snapshot lock.

#include <cstdint>
#include <string>
#include <vector>

struct CookieRecord {
    int has_expires = 0;
    int httponly = 0;
    int secure = 0;
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::string creation;    // always empty
    std::string last_access; // always empty
    // Seconds since 1970-01-01 00:00 UTC as a plain decimal, only when has_expires is 1.
    std::string expires;
    std::string reserved; // always empty
};

// A copy of the snapshot, taken under the snapshot lock.
std::vector<CookieRecord> GetCookieSnapshot();
void ClearCookieSnapshot();
void AppendCookieSnapshot(const CookieRecord& record);

// The address whose cookies the login's visit read (empty: no login, or logged out). A
// request that finds the snapshot empty reads the store for it once more.
void SetCookieSnapshotAddress(const std::string& address);
std::string GetCookieSnapshotAddress();

// Lets the program's own server requests read the snapshot (installs the
// reader of qs::net). Every browser client installs it when it is created.
// When the snapshot is empty and a login's address is known, the reader asks
// the engine's store once more on the UI thread and waits for its answer up to
// kCookieStoreReadAgainMs (never on the UI thread itself); what it finds fills
// the snapshot.
inline constexpr int64_t kCookieStoreReadAgainMs = 5000;
void InstallCookieSnapshotReader();

// Puts the records back into the engine's global cookie store for address.
// A record without an expiry becomes a session cookie; one with an expiry
// keeps it. Without a store nothing happens.
void RestoreSnapshotCookies(const std::string& address, const std::vector<CookieRecord>& records);
// Deletes, for each record, the cookies of that name that belong to its domain.
void DeleteSnapshotCookies(const std::vector<CookieRecord>& records);
