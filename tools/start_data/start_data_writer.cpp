/*
 * Creates the key-protected start database from a list of rows. It removes any existing file and
 * creates a new one with owner-only permissions, then opens it through the SQLCipher function
 * table and sets the key. After that it creates the baseInfo table and inserts each row as literal
 * SQL. Literal turns each optional cell into quoted SQL text or NULL, and Exec runs one statement
 * and turns a failure into the error text. The first failing step stops the write and returns
 * false.
 */
#include "tools/start_data/start_data_writer.h"

#include "net/sqlcipher_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace qs::tools {

namespace {

// A text cell as an SQL literal: quotes doubled, NULL for no value.
std::string Literal(const std::optional<std::string>& value) {
    // A missing value becomes the bare keyword NULL, not a quoted string, so tests can write NULL
    // cells.
    if (!value) {
        return "NULL";
    }
    std::string quoted = "'";
    for (char c : *value) {
        quoted += c;
        // Doubling each single quote keeps the value as one literal: O'Brien becomes 'O''Brien'.
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

bool Exec(const net::SqlCipherApi& api, sqlite3* db, const std::string& sql, std::string& error) {
    char* message = nullptr;
    const int code = api.exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (code != net::kSqliteOk) {
        // The message SQLite allocated is used first; when there is none, the generic text for the
        // code is used.
        error = message != nullptr ? message : api.errstr(code);
    }
    api.free(message);
    return code == net::kSqliteOk;
}

} // namespace

bool WriteStartDatabase(const std::string& path, const std::string& key,
                        const std::vector<StartDataRow>& rows, std::string& error) {
    const net::SqlCipherApi* api = net::GetSqlCipherApi(&error);
    if (api == nullptr) {
        return false;
    }
    std::error_code ignored;
    // Errors from remove are ignored because a missing file is the usual case, and the exclusive
    // create below fails anyway if anything is still at the path.
    std::filesystem::remove(path, ignored);
    // The start data carry the candidate's start token: the file is the user's alone from the
    // moment it exists (the database's journal takes the same mode).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // With O_EXCL and O_NOFOLLOW the create fails when the path exists again, a symbolic link
    // included, so nothing is written through another file.
    if (fd < 0) {
        error = "cannot create " + path;
        return false;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    sqlite3* raw = nullptr;
    const int code = api->open_v2(path.c_str(), &raw,
                                  net::kSqliteOpenReadWrite | net::kSqliteOpenCreate, nullptr);
    // The raw pointer goes into the handle before the result is checked, so a handle returned with
    // a failure is held by it as well.
    net::SqliteHandle db(raw);
    if (code != net::kSqliteOk) {
        error = "cannot create " + path + ": " + api->errstr(code);
        return false;
    }
    // The key is applied before the first statement so that every page is written under it.
    if (api->key(db.get(), key.data(), static_cast<int>(key.size())) != net::kSqliteOk) {
        error = "cannot key the database";
        return false;
    }
    if (!Exec(*api, db.get(),
              "create table baseInfo(Token text, schoolId text, schoolName text, thirdFild text);",
              error)) {
        return false;
    }
    // Rows are inserted in the given order. An empty list leaves a table with no row, and a
    // failing insert stops with the earlier rows already written.
    for (const StartDataRow& row : rows) {
        const std::string sql = "insert into baseInfo values(" + Literal(row.token) + "," +
                                Literal(row.schoolId) + "," + Literal(row.schoolName) + "," +
                                Literal(row.thirdFild) + ");";
        if (!Exec(*api, db.get(), sql, error)) {
            return false;
        }
    }
    return true;
}

} // namespace qs::tools
