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

    // The process-wide instance over the program folder's database. Each call
    // checks that the open connection still reads that file: when the program
    // folder moved, the file was replaced or changed on disk, or an earlier
    // open failed, the connection is closed and the file opened again, so a
    // stale handle never answers for the file now in place.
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
    // What the file on disk looked like when it was opened.
    struct FileStamp {
        bool exists = false;
        unsigned long long device = 0, inode = 0, size = 0;
        long long modifiedNs = 0, changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const std::wstring& path);
    // Closes and reopens when dbPath differs from the open file or the file changed.
    void Follow(const std::wstring& dbPath);
    bool OpenLocked();

    std::wstring dbPath_;
    FileStamp openedStamp_;
    std::mutex mutex_;
    qs::net::SqliteHandle db_;
    bool isOpen_ = false;
};
