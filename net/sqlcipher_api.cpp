#include "net/sqlcipher_api.h"

#include <dlfcn.h>

namespace qs::net {

namespace {

constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;

using DlopenFunction = void* (*)(const char*, int);

// AddressSanitizer's dlopen refuses RTLD_DEEPBIND, yet without it SQLCipher's
// calls to its own functions land in the system SQLite as soon as the browser
// engine or an image library has loaded that into the process, and the first
// query crashes. Sanitized builds therefore ask the C library's dlopen directly.
// SQLCipher then allocates with the C library's allocator, which is consistent:
// whatever it allocates it also frees itself (sqlite3_free).
DlopenFunction SystemDlopen() {
#if defined(__SANITIZE_ADDRESS__)
    if (void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD)) {
        if (void* symbol = dlsym(libc, "dlopen")) {
            return reinterpret_cast<DlopenFunction>(symbol);
        }
    }
#endif
    return &dlopen;
}

struct Loaded {
    SqlCipherApi api{};
    bool ok = false;
    std::string error;
};

template <typename T> bool Bind(void* library, const char* name, T& target, std::string& error) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        error = std::string("missing symbol ") + name;
        return false;
    }
    target = reinterpret_cast<T>(symbol);
    return true;
}

Loaded Load() {
    Loaded loaded;
    // The handle is never closed: the functions stay in use until exit.
    void* library = SystemDlopen()("libsqlcipher.so.0", kOpenFlags);
    if (library == nullptr) {
        const char* reason = dlerror();
        loaded.error = reason != nullptr ? reason : "dlopen libsqlcipher.so.0 failed";
        return loaded;
    }
    SqlCipherApi& api = loaded.api;
    std::string& error = loaded.error;
    loaded.ok = Bind(library, "sqlite3_open_v2", api.open_v2, error) &&
                Bind(library, "sqlite3_key", api.key, error) &&
                Bind(library, "sqlite3_get_table", api.get_table, error) &&
                Bind(library, "sqlite3_free_table", api.free_table, error) &&
                Bind(library, "sqlite3_free", api.free, error) &&
                Bind(library, "sqlite3_close", api.close, error) &&
                Bind(library, "sqlite3_errmsg", api.errmsg, error) &&
                Bind(library, "sqlite3_errstr", api.errstr, error) &&
                Bind(library, "sqlite3_exec", api.exec, error);
    return loaded;
}

} // namespace

const SqlCipherApi* GetSqlCipherApi(std::string* error) {
    static const Loaded loaded = Load();
    if (!loaded.ok) {
        if (error != nullptr) {
            *error = loaded.error;
        }
        return nullptr;
    }
    return &loaded.api;
}

void SqliteCloser::operator()(sqlite3* db) const {
    const SqlCipherApi* api = GetSqlCipherApi();
    if (db != nullptr && api != nullptr) {
        api->close(db);
    }
}

} // namespace qs::net
