/*
 * Checks that a database written through the SQLCipher entry points opens again only with the key
 * it was written with. RunSql opens a file, keys the connection and runs a statement in one go,
 * returning the result code with SQLite's message. The test writes, reads with the right key,
 * reads with a wrong one, then looks at the raw file bytes.
 */
#include "net/sqlcipher_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

using namespace qs::net;

// Opens path with key and runs sql; the result code and SQLite's message.
std::pair<int, std::string> RunSql(const std::string& path, const std::string& key, int flags,
                                   const std::string& sql) {
    const SqlCipherApi* api = GetSqlCipherApi();
    sqlite3* raw = nullptr;
    int code = api->open_v2(path.c_str(), &raw, flags, nullptr);
    // Wrapped before the result is checked, since SQLite can hand back a connection even when
    // opening fails.
    SqliteHandle db(raw);
    if (code != kSqliteOk) {
        return {code, api->errstr(code)};
    }
    // The key has to be set before any statement touches the file; with a wrong key the failure
    // shows up at exec, not here.
    api->key(db.get(), key.data(), static_cast<int>(key.size()));
    char* message = nullptr;
    code = api->exec(db.get(), sql.c_str(), nullptr, nullptr, &message);
    // exec leaves message null on success; the text is copied before free releases it.
    std::string text = message != nullptr ? message : "";
    api->free(message);
    return {code, text};
}

TEST(SqlCipherApiTest, KeyedFileOpensOnlyWithItsKey) {
    std::string error;
    ASSERT_NE(GetSqlCipherApi(&error), nullptr) << error;
    std::string folder = std::filesystem::temp_directory_path() / "qs-sqlcipher-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::string path = folder + "/keyed.db";

    EXPECT_EQ(RunSql(path, "right-key", kSqliteOpenReadWrite | kSqliteOpenCreate,
                     "create table t(x); insert into t values(1);")
                  .first,
              kSqliteOk);
    EXPECT_EQ(RunSql(path, "right-key", kSqliteOpenReadOnly, "select x from t;").first, kSqliteOk);
    auto wrong = RunSql(path, "wrong-key", kSqliteOpenReadOnly, "select x from t;");
    EXPECT_NE(wrong.first, kSqliteOk);
    EXPECT_EQ(wrong.second, "file is encrypted or is not a database");
    // The file is enciphered: its plain SQLite header is not there.
    std::string head(16, '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), file), head.size());
    std::fclose(file);
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));
    std::filesystem::remove_all(folder);
}

} // namespace
