#pragma once

#include <memory>
#include <string>

// SQLCipher reached through pointers from a private dlopen of its shared
// library. Debian's SQLCipher exports the same sqlite3_* names as the system
// SQLite that the browser engine loads into our process, so it is never linked
// in: loading it with RTLD_LOCAL | RTLD_DEEPBIND keeps each library bound to
// its own symbols. Only the handful of calls the local database needs are here.

struct sqlite3;

namespace qs::net {

inline constexpr int kSqliteOk = 0;
inline constexpr int kSqliteOpenReadOnly = 0x00000001;
inline constexpr int kSqliteOpenReadWrite = 0x00000002;
inline constexpr int kSqliteOpenCreate = 0x00000004;

using SqliteExecCallback = int (*)(void*, int, char**, char**);

struct SqlCipherApi {
    int (*open_v2)(const char* path, sqlite3** db, int flags, const char* vfs);
    int (*key)(sqlite3* db, const void* key, int length);
    int (*get_table)(sqlite3* db, const char* sql, char*** result, int* rows, int* columns,
                     char** error);
    void (*free_table)(char** result);
    void (*free)(void* memory);
    int (*close)(sqlite3* db);
    const char* (*errmsg)(sqlite3* db);
    const char* (*errstr)(int code);
    int (*exec)(sqlite3* db, const char* sql, SqliteExecCallback callback, void* context,
                char** error);
};

// The library, loaded on first use and kept for the life of the process;
// nullptr when it cannot be loaded (error says why).
const SqlCipherApi* GetSqlCipherApi(std::string* error = nullptr);

// Closes a connection through the loaded library.
struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

} // namespace qs::net
