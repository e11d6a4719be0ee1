/*
 * Tests how COperateDb reads the single row of the baseInfo table from a SQLCipher database.
 * MakeDatabase builds each database through the loaded SqlCipherApi with the test key or another
 * key. Read calls GetUserBaseInfo with outputs seeded in advance, so a test can see which of them
 * a failure leaves alone. Cases cover field parsing, NULLs, error texts and the order of lines in
 * operatedb.txt. They also cover direct queries and the singleton following the program folder's
 * UserExamInfo.db.
 */
#include "net/operate_db.h"

#include "net/sqlcipher_api.h"
#include "tests/net/net_test_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using testing::HasSubstr;

constexpr const char* kKey = "toqvaxedubrik";
constexpr const char* kCreateTable =
    "create table baseInfo(Token text, schoolId text, schoolName text, thirdFild text);";

// Writes a SQLCipher database keyed with key and filled by the statements.
void MakeDatabase(const std::filesystem::path& path, const std::string& key,
                  const std::vector<std::string>& statements) {
    std::string loadError;
    // Returns nullptr with loadError filled when the library cannot be loaded, which the assertion
    // prints.
    const qs::net::SqlCipherApi* api = qs::net::GetSqlCipherApi(&loadError);
    ASSERT_NE(api, nullptr) << loadError;
    sqlite3* raw = nullptr;
    ASSERT_EQ(api->open_v2(path.string().c_str(), &raw,
                           qs::net::kSqliteOpenReadWrite | qs::net::kSqliteOpenCreate, nullptr),
              qs::net::kSqliteOk);
    qs::net::SqliteHandle db(raw);
    // The key is set before any statement, so the table is written encrypted under it.
    ASSERT_EQ(api->key(db.get(), key.data(), static_cast<int>(key.size())), qs::net::kSqliteOk);
    for (const auto& sql : statements) {
        char* message = nullptr;
        int code = api->exec(db.get(), sql.c_str(), nullptr, nullptr, &message);
        std::string text = message != nullptr ? message : "";
        api->free(message);
        ASSERT_EQ(code, qs::net::kSqliteOk) << sql << ": " << text;
    }
}

struct StartData {
    bool ok = false;
    std::wstring schoolId, schoolName, token, error;
    bool thirdFlag = false;
};

// token starts as "untouched" and thirdFlag as true: the failure cases expect the token to keep
// that value and the flag to be reset to false.
StartData Read(COperateDb& db) {
    StartData data;
    data.token = L"untouched";
    data.thirdFlag = true;
    data.ok =
        db.GetUserBaseInfo(data.schoolId, data.schoolName, data.token, data.thirdFlag, data.error);
    return data;
}

class OperateDbTest : public testing::Test {
protected:
    std::filesystem::path DbPath() const { return folders_.Root() / "UserExamInfo.db"; }

    qs::test::NetTestFolders folders_;
};

TEST_F(OperateDbTest, ReadsTheSingleRowAndTheThirdFildFlag) {
    struct Case {
        const char* thirdFild; // nullptr: NULL
        bool flag;
    };
    // The expected flags fit reading the field's leading integer and testing it above zero: " 7x"
    // reads 7, "-3" reads -3, and "abc" or "" read 0.
    const Case cases[] = {{"1", true},    {"2", true},   {"0", false},  {"", false},
                          {"abc", false}, {"-3", false}, {" 7x", true}, {nullptr, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thirdFild ? c.thirdFild : "NULL");
        auto path = folders_.Root() / ("case" + std::to_string(n++) + ".db");
        // A value is quoted as a string literal; a null pointer becomes the SQL NULL literal.
        std::string third = c.thirdFild ? std::string("'") + c.thirdFild + "'" : "NULL";
        MakeDatabase(path, kKey,
                     {kCreateTable,
                      "insert into baseInfo values('tk-1','50001','测试大学'," + third + ");"});
        COperateDb db(path.wstring());
        StartData data = Read(db);
        ASSERT_TRUE(data.ok) << std::string(data.error.begin(), data.error.end());
        EXPECT_EQ(data.schoolId, L"50001");
        EXPECT_EQ(data.schoolName, L"测试大学");
        EXPECT_EQ(data.token, L"tk-1");
        EXPECT_EQ(data.thirdFlag, c.flag);
        EXPECT_TRUE(data.error.empty());
    }
}

TEST_F(OperateDbTest, NullTokenGivesEmptyTokenAndSuccess) {
    MakeDatabase(DbPath(), kKey,
                 {kCreateTable, "insert into baseInfo values(NULL,'50001','school','1');"});
    COperateDb db(DbPath().wstring());
    StartData data = Read(db);
    EXPECT_TRUE(data.ok);
    EXPECT_EQ(data.token, L"");
    EXPECT_EQ(data.schoolId, L"50001");
}

TEST_F(OperateDbTest, FailuresGiveTheirTextsAndLogLines) {
    struct Case {
        const char* name;
        std::string key;
        std::vector<std::string> statements;
        std::wstring error;
        // True when the select itself fails; a select that returns a wrong number of rows logs
        // only the start-data line.
        bool queryLine; // the query's own line precedes the start-data line
    };
    // Zero rows and two rows give the same text, "size is 0", since only exactly one row counts as
    // success.
    const Case cases[] = {
        {"zero rows", kKey, {kCreateTable}, L"size is 0", false},
        {"two rows",
         kKey,
         {kCreateTable, "insert into baseInfo values('a','1','s','0');",
          "insert into baseInfo values('b','2','t','0');"},
         L"size is 0",
         false},
        {"no table", kKey, {"create table other(x);"}, L"no such table: baseInfo", true},
        {"wrong key",
         "anotherkey123",
         {kCreateTable, "insert into baseInfo values('a','1','s','0');"},
         L"file is encrypted or is not a database",
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log folder is cleared for each case, so the substring checks see only this case's
        // lines.
        std::filesystem::remove_all(folders_.Data() / "log");
        auto path = folders_.Root() / ("fail" + std::to_string(n++) + ".db");
        MakeDatabase(path, c.key, c.statements);
        COperateDb db(path.wstring());
        StartData data = Read(db);
        EXPECT_FALSE(data.ok);
        EXPECT_EQ(data.error, c.error);
        EXPECT_EQ(data.token, L"untouched");
        EXPECT_TRUE(data.schoolId.empty());
        EXPECT_FALSE(data.thirdFlag);
        std::string error(c.error.begin(), c.error.end());
        std::string startLine = "fun:[COperateDb::GetUserBaseInfo],sql:[select Token,schoolId,"
                                "schoolName,thirdFild from baseInfo;],err:[" +
                                error + "]\r\n";
        std::string queryLine = "fun:[COperateDb::ExceSelectSql],sql:[select Token,schoolId,"
                                "schoolName,thirdFild from baseInfo;],err:[" +
                                error + "]\r\n";
        std::string log = folders_.ReadLog("operatedb.txt");
        EXPECT_THAT(log, HasSubstr(startLine));
        EXPECT_EQ(log.find(queryLine) != std::string::npos, c.queryLine);
        if (c.queryLine) {
            // The query's own failure line is written before the start-data line.
            EXPECT_LT(log.find(queryLine), log.find(startLine));
        }
    }
}

TEST_F(OperateDbTest, MissingFileIsNotCreatedAndReportsNotOpen) {
    COperateDb db(DbPath().wstring());
    // The file is opened without create, so a missing file fails with SQLite code 14 and none is
    // made.
    EXPECT_FALSE(db.OpenSqliteDB());
    EXPECT_FALSE(std::filesystem::exists(DbPath()));
    StartData data = Read(db);
    EXPECT_FALSE(data.ok);
    EXPECT_EQ(data.error, L"db is not open!!!");
    std::string log = folders_.ReadLog("operatedb.txt");
    EXPECT_THAT(log, HasSubstr("fun:[COperateDb::OpenSqliteDB],dbfile:[" + DbPath().string() +
                               "],err:[打开文件失败],code:14\r\n"));
    EXPECT_THAT(log, HasSubstr("fun:[COperateDb::ExceSelectSql],sql:[select Token,schoolId,"
                               "schoolName,thirdFild from baseInfo;],err:[db is not open!!!]"));
}

TEST_F(OperateDbTest, QueriesKeepTheOpenConnection) {
    MakeDatabase(DbPath(), kKey,
                 {kCreateTable, "insert into baseInfo values('t',NULL,'s','1');",
                  "insert into baseInfo values('u','2','v','0');"});
    COperateDb db(DbPath().wstring());
    // A second open on an open connection returns true and keeps it.
    EXPECT_TRUE(db.OpenSqliteDB()); // already open: nothing changes
    std::vector<COperateDb::Row> rows;
    std::string error;
    ASSERT_TRUE(
        db.ExceSelectSql("select schoolId, Token from baseInfo order by Token;", rows, error))
        << error;
    ASSERT_EQ(rows.size(), 2u);
    // Each Row pairs column names with text in select order, and a NULL column becomes an empty
    // string.
    EXPECT_EQ(rows[0], (COperateDb::Row{{"schoolId", ""}, {"Token", "t"}}));
    EXPECT_EQ(rows[1], (COperateDb::Row{{"schoolId", "2"}, {"Token", "u"}}));

    // Empty SQL fails with its own text, clears rows and writes no log line.
    EXPECT_FALSE(db.ExceSelectSql("", rows, error));
    EXPECT_EQ(error, "sql is not empty()!!!");
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(folders_.ReadLog("operatedb.txt"), "");
    // The connection is read-only: the start data cannot be changed through it.
    EXPECT_FALSE(db.ExceSelectSql("delete from baseInfo;", rows, error));
    EXPECT_THAT(error, HasSubstr("readonly"));
}

TEST_F(OperateDbTest, InstanceReadsTheProgramFolderDatabase) {
    MakeDatabase(folders_.Program() / "UserExamInfo.db", kKey,
                 {kCreateTable, "insert into baseInfo values('tk','77','学校','2');"});
    // The singleton finds the database in the folder named by QSEXAM_PROGRAM_DIR.
    StartData data = Read(COperateDb::GetInstance());
    EXPECT_TRUE(data.ok);
    EXPECT_EQ(data.schoolId, L"77");
    EXPECT_TRUE(data.thirdFlag);
}

// The singleton must reopen when the file appears after a failed open, when it is replaced on
// disk, and when the second NetTestFolders repoints QSEXAM_PROGRAM_DIR.
TEST_F(OperateDbTest, InstanceFollowsTheProgramFolderDatabaseWhenItChanges) {
    auto write = [](const std::filesystem::path& path, const std::string& schoolId) {
        std::filesystem::remove(path);
        MakeDatabase(
            path, kKey,
            {kCreateTable, "insert into baseInfo values('tk','" + schoolId + "','s','0');"});
    };
    // A missing file first: the instance must not stay closed once it is there.
    std::filesystem::remove(folders_.Program() / "UserExamInfo.db");
    EXPECT_FALSE(Read(COperateDb::GetInstance()).ok);
    write(folders_.Program() / "UserExamInfo.db", "1");
    EXPECT_EQ(Read(COperateDb::GetInstance()).schoolId, L"1");
    // The file replaced on disk.
    write(folders_.Program() / "UserExamInfo.db", "2");
    EXPECT_EQ(Read(COperateDb::GetInstance()).schoolId, L"2");
    // Another program folder.
    qs::test::NetTestFolders other;
    write(other.Program() / "UserExamInfo.db", "3");
    EXPECT_EQ(Read(COperateDb::GetInstance()).schoolId, L"3");
}

} // namespace
