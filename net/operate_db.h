#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/sqlcipher_api.h"

// The start data of an installation (school id and name, a token and the
// thirdFild flag), read from the key-protected database "UserExamInfo.db" in
// the program folder. The database is opened read-only and never written.
class COperateDb {
public:
    using Row = std::map<std::string, std::string>;

    // The process-wide instance; its creation opens the program folder's database.
    static COperateDb& GetInstance();

    // An instance over another database file, opened at once (tests and tools).
    explicit COperateDb(std::wstring dbPath);
    ~COperateDb();
    COperateDb(const COperateDb&) = delete;
    COperateDb& operator=(const COperateDb&) = delete;

    // Opens and keys the database once; true when it is open.
    bool OpenSqliteDB();

    // Runs a query; every cell comes back as text (NULL as an empty text),
    // one map per row keyed by column name.
    bool ExceSelectSql(const std::string& sql, std::vector<Row>& rows, std::string& error);

    // Reads the single row of "baseInfo". The token is written only on success.
    bool GetUserBaseInfo(std::wstring& schoolId, std::wstring& schoolName, std::wstring& token,
                         bool& thirdFlag, std::wstring& error);

private:
    std::wstring dbPath_;
    std::mutex mutex_;
    qs::net::SqliteHandle db_;
    bool isOpen_ = false;
};
