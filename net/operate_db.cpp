/*
 * Serves the installation's start data from a key-protected SQLite database, opened read-only
 * through the SqlCipher API table. GetInstance hands out one shared object and calls Follow, which
 * compares the file's stat stamp with the one taken at open and reopens when the path or the file
 * changed. OpenLocked opens and keys the file under mutex_. ExceSelectSql runs queries under the
 * same lock, and GetUserBaseInfo maps the single baseInfo row into wide strings.
 */
#include "net/operate_db.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "net/net_settings.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>

namespace {

constexpr const wchar_t* kLogName = L"operatedb.txt";
constexpr const char* kBaseInfoSql = "select Token,schoolId,schoolName,thirdFild from baseInfo;";

// The decimal number at the start of a cell (blanks skipped, optional sign,
// then digits); no digits give 0 and a value beyond int saturates.
long long LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "  +12x" gives 12 and "-" gives 0. "99999999999" stops growing at INT_MAX, so the multiply
    // never overflows long long.
    long long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) {
            value = INT_MAX;
        }
        ++i;
    }
    return negative ? -value : value;
}

} // namespace

COperateDb& COperateDb::GetInstance() {
    // The constructor opens the file on the first call; the Follow on the next line then checks it
    // on this and every later call.
    static COperateDb instance(GetExeFolder() + L"UserExamInfo.db");
    instance.Follow(GetExeFolder() + L"UserExamInfo.db");
    return instance;
}

COperateDb::FileStamp COperateDb::StampOf(const std::wstring& path) {
    FileStamp stamp;
    struct stat info {};
    // A failed stat leaves exists false and every field zero, so a missing file never matches a
    // stamp taken while it existed.
    if (::stat(WideToUtf8(path).c_str(), &info) != 0) {
        return stamp;
    }
    stamp.exists = true;
    stamp.device = static_cast<unsigned long long>(info.st_dev);
    stamp.inode = static_cast<unsigned long long>(info.st_ino);
    stamp.size = static_cast<unsigned long long>(info.st_size);
    // Times are kept in nanoseconds, so a rewrite within the same second still changes the stamp.
    stamp.modifiedNs =
        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    stamp.changedNs =
        static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
    return stamp;
}

void COperateDb::Follow(const std::wstring& dbPath) {
    std::lock_guard lock(mutex_);
    // Any difference in path, device, inode, size or times, or a closed connection, drops the
    // handle and reopens. A failed reopen leaves isOpen_ false, so the next call tries again.
    if (isOpen_ && dbPath == dbPath_ && StampOf(dbPath_) == openedStamp_) {
        return;
    }
    db_.reset();
    isOpen_ = false;
    dbPath_ = dbPath;
    OpenLocked();
}

COperateDb::COperateDb(std::wstring dbPath) : dbPath_(std::move(dbPath)) {
    OpenSqliteDB();
}

COperateDb::~COperateDb() {
    std::lock_guard lock(mutex_);
    if (isOpen_) {
        db_.reset();
        isOpen_ = false;
    }
}

bool COperateDb::OpenSqliteDB() {
    std::lock_guard lock(mutex_);
    return OpenLocked();
}

bool COperateDb::OpenLocked() {
    if (isOpen_) {
        return true;
    }

    auto logFailure = [&](const std::string& reason, int code) {
        WriteLog(kLogName,
                 FormatString("fun:[%s],dbfile:[%s],err:[%s],code:%d\n", "COperateDb::OpenSqliteDB",
                              WideToAnsi(dbPath_).c_str(), reason.c_str(), code));
    };

    std::string loadError;
    const qs::net::SqlCipherApi* api = qs::net::GetSqlCipherApi(&loadError);
    // Loading the SqlCipher API failed; the failure is logged with code -1, since SQLite gave no
    // code.
    if (api == nullptr) {
        logFailure("打开文件失败 (" + loadError + ")", -1);
        return false;
    }

    // Taken before the open, so that a change made while opening is seen by the next check.
    const FileStamp stamp = StampOf(dbPath_);
    // The start data is only read: a read-only open never creates a missing
    // file and never changes the shipped one.
    sqlite3* raw = nullptr;
    int code =
        api->open_v2(WideToUtf8(dbPath_).c_str(), &raw, qs::net::kSqliteOpenReadOnly, nullptr);
    qs::net::SqliteHandle db(raw);
    if (code != qs::net::kSqliteOk) {
        logFailure("打开文件失败", code);
        return false; // the handle SQLite made for the failed open is closed here
    }
    const std::string key = qs::net::GetLocalDatabaseKey();
    // The key, from security.ini's local_database entry, is applied right after opening and before
    // any query. On failure the local handle is dropped on return, as after a failed open.
    code = api->key(db.get(), key.data(), static_cast<int>(key.size()));
    if (code != qs::net::kSqliteOk) {
        logFailure("打开文件失败", code);
        return false;
    }
    // Handle, stamp and flag are set together, and only on full success.
    db_ = std::move(db);
    openedStamp_ = stamp;
    isOpen_ = true;
    return true;
}

bool COperateDb::ExceSelectSql(const std::string& sql, std::vector<Row>& rows, std::string& error) {
    rows.clear();
    error.clear();
    if (sql.empty()) {
        error = "sql is not empty()!!!";
        return false;
    }
    {
        // The lock covers only the query and the table walk; logging happens after it is released.
        std::lock_guard lock(mutex_);
        const qs::net::SqlCipherApi* api = qs::net::GetSqlCipherApi();
        if (!isOpen_ || api == nullptr) {
            error = "db is not open!!!";
        } else {
            char** table = nullptr;
            int rowCount = 0;
            int columnCount = 0;
            char* message = nullptr;
            int code =
                api->get_table(db_.get(), sql.c_str(), &table, &rowCount, &columnCount, &message);
            if (code != qs::net::kSqliteOk) {
                // SQLite's own message is preferred; without one, the text for the result code is
                // used.
                error = message != nullptr ? message : api->errstr(code);
                api->free(message);
            } else {
                // The first columnCount cells are the column names.
                for (int r = 1; r <= rowCount; ++r) {
                    Row row;
                    for (int c = 0; c < columnCount; ++c) {
                        const char* name = table[c];
                        // With columnCount 2 and rowCount 1, table[0] and table[1] are the names
                        // and row 1's cells are table[2] and table[3]. A repeated column name
                        // keeps its last cell.
                        const char* cell = table[r * columnCount + c];
                        row[name != nullptr ? name : ""] = cell != nullptr ? cell : "";
                    }
                    rows.push_back(std::move(row));
                }
            }
            api->free_table(table);
        }
    }
    if (!error.empty()) {
        WriteLog(kLogName,
                 FormatString("fun:[%s],sql:[%s],err:[%s]\n", "COperateDb::ExceSelectSql",
                              Utf8ToAnsi(sql.c_str()).c_str(), Utf8ToAnsi(error.c_str()).c_str()));
        return false;
    }
    return true;
}

bool COperateDb::GetUserBaseInfo(std::wstring& schoolId, std::wstring& schoolName,
                                 std::wstring& token, bool& thirdFlag, std::wstring& error) {
    schoolId.clear();
    schoolName.clear();
    error.clear();
    thirdFlag = false;

    std::vector<Row> rows;
    std::string queryError;
    if (!ExceSelectSql(kBaseInfoSql, rows, queryError)) {
        error = Utf8ToWide(queryError.c_str());
    } else if (rows.size() != 1) {
        error = L"size is 0";
    } else {
        Row& row = rows.front();
        schoolId = Utf8ToWide(row["schoolId"].c_str());
        schoolName = Utf8ToWide(row["schoolName"].c_str());
        token = Utf8ToWide(row["Token"].c_str());
        // "1" or " 3x" set the flag; empty, "0" or negative text clear it.
        thirdFlag = LeadingNumber(row["thirdFild"]) > 0;
        return true;
    }
    // Reached only on failure; token keeps whatever the caller passed in.
    WriteLog(kLogName, FormatString("fun:[%s],sql:[%s],err:[%s]\n", "COperateDb::GetUserBaseInfo",
                                    kBaseInfoSql, WideToAnsi(error.c_str()).c_str()));
    return false;
}
