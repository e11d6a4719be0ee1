#include "net/sqlcipher_api.h"

#include <dlfcn.h>

namespace qs::net {

namespace {

// AddressSanitizer refuses RTLD_DEEPBIND (its interceptors would be bypassed),
// so sanitized test builds load without it; those processes never load the
// browser engine's SQLite beside it.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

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
#if defined(__SANITIZE_ADDRESS__)
    // Without RTLD_DEEPBIND SQLCipher's own calls would land in the system SQLite of a process
    // that has the browser engine loaded, and crash there: such a sanitized process reports the
    // database as unreadable instead.
    if (void* system = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD); system != nullptr) {
        dlclose(system);
        loaded.error = "the system SQLite is loaded in this sanitized build: SQLCipher cannot be "
                       "kept apart from it";
        return loaded;
    }
#endif
    // The handle is never closed: the functions stay in use until exit.
    void* library = dlopen("libsqlcipher.so.0", kOpenFlags);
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
