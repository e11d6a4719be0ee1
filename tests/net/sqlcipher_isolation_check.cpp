// SQLCipher beside the system SQLite in one process, as in the exam program
// where the browser engine loads the system library first. Built without the
// sanitizers: only then is SQLCipher loaded the way the program loads it
// (RTLD_DEEPBIND). Exit code 0 when a keyed database is written and read
// back, a wrong key is refused and the file is enciphered.

#include "net/sqlcipher_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

using namespace qs::net;

namespace {

int RunSql(const SqlCipherApi& api, const std::string& path, const std::string& key, int flags,
           const char* sql) {
    sqlite3* raw = nullptr;
    int code = api.open_v2(path.c_str(), &raw, flags, nullptr);
    SqliteHandle db(raw);
    if (code != kSqliteOk) {
        return code;
    }
    api.key(db.get(), key.data(), static_cast<int>(key.size()));
    char* message = nullptr;
    code = api.exec(db.get(), sql, nullptr, nullptr, &message);
    api.free(message);
    return code;
}

} // namespace

int main() {
    // The system SQLite first, with its symbols global, as the browser engine has it.
    if (dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::fprintf(stderr, "system SQLite not found: %s\n", dlerror());
        return 1;
    }
    std::string error;
    const SqlCipherApi* api = GetSqlCipherApi(&error);
    if (api == nullptr) {
        std::fprintf(stderr, "SQLCipher not loaded: %s\n", error.c_str());
        return 1;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "qs-isolation-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    const std::string path = folder + "/keyed.db";
    int written = RunSql(*api, path, "key-1", kSqliteOpenReadWrite | kSqliteOpenCreate,
                         "create table t(x); insert into t values(1);");
    int read = RunSql(*api, path, "key-1", kSqliteOpenReadOnly, "select x from t;");
    int refused = RunSql(*api, path, "key-2", kSqliteOpenReadOnly, "select x from t;");
    char head[16] = {};
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fread(head, 1, sizeof head, file);
        std::fclose(file);
    }
    bool plain = std::string(head, 15) == "SQLite format 3";
    std::filesystem::remove_all(folder);
    std::printf("write %d, read %d, wrong key %d, plain header %d\n", written, read, refused,
                plain);
    return written == kSqliteOk && read == kSqliteOk && refused != kSqliteOk && !plain ? 0 : 1;
}
