/*
 * Tests the shared CJsonHelper: its readers of page and service texts, and its builders of result
 * texts. ReadWithEveryReader runs one text through every reader and gathers each answer, the
 * refusals that give no reason, and the string values the service-reply readers hand out. The
 * hostile-text tests rely on it, and the later tests check each reader's exact outputs, some
 * through member pointers. Outputs and error texts are preset to "stale" or to the opposite value,
 * so each test shows which ones a reader overwrites. Builder output is parsed back with RapidJSON
 * and checked for member names, order and compact form.
 */
#include "foundation/json_helper.h"

#include "foundation/text_helpers.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// All tests share the one instance returned by CJsonHelper::Instance.
CJsonHelper& Json() {
    return CJsonHelper::Instance();
}

// Texts every reader must survive: not JSON, invalid UTF-8, absurd nesting,
// and members of every wrong kind (fractions, numbers beyond 64 bits, nulls,
// arrays where objects belong and the other way round).
std::vector<std::string> HostileTexts() {
    // The text with a NUL is built with an explicit length of 9, so the bytes after the NUL reach
    // the reader too. The 100000-deep texts go far past any nesting a reader could be expected to
    // take.
    std::vector<std::string> texts = {
        "{",
        "not json",
        "{\"a\":1}trailing",
        "{\"msg\":\"\xc3\x28\"}",
        "{\"msg\":\"\xed\xa0\x80\"}",
        std::string("{\"a\":1}\0{", 9),
        "[1,2,3]",
        "\"text\"",
        "12",
        "true",
        std::string(100000, '[') + std::string(100000, ']'),
        std::string(100000, '{'),
    };
    // Values of the wrong kind for the fields read: fractions, a number too large for a double,
    // numbers beyond 32 and 64 bits, null, arrays, objects, a boolean, the empty string, and "
    // -". That last one is the only non-empty string among them, which is why the check in the
    // first test allows it.
    const std::vector<std::string> wrongValues = {
        "1.5",    "-2.5e300", "1e400", "3000000000", "-3000000000", "18446744073709551616",
        "null",   "[]",       "[1]",   "{}",         "true",        "\"\"",
        "\"  -\""};
    // The member names the readers look up, each placed at the top level in the flat texts and
    // holding an object in the nested ones.
    const std::vector<std::string> keys = {
        "enable",    "internalTime", "internal", "startCapture", "controlType",  "random",
        "funconfig", "is_open",      "alert",    "data",         "uploadConfig", "courseId",
        "isMirror",  "typeFlag",     "result",   "re",           "status",       "msg",
        "mes",       "errorMsg",     "_token",   "objectId"};
    // For each wrong value, two texts are made. In the flat one, every key holds the value. In the
    // nested one, every key holds an object whose inner members, down to accountInfo.imAccount,
    // all hold it. With 13 values and 22 keys, that adds 26 texts of 22 members each.
    for (const std::string& value : wrongValues) {
        std::string flat = "{";
        std::string nested = "{";
        for (const std::string& key : keys) {
            flat += "\"" + key + "\":" + value + ",";
            nested += "\"" + key + "\":{\"randomMin\":" + value + ",\"randomMax\":" + value +
                      ",\"id\":" + value + ",\"objectId\":" + value + ",\"uploadUrl\":" + value +
                      ",\"cloudDomain\":" + value + ",\"title\":" + value + ",\"x\":" + value +
                      ",\"puid\":" + value + ",\"accountInfo\":{\"imAccount\":{\"uid\":" + value +
                      ",\"password\":" + value + "}}},";
        }
        // Every member ends in a comma, and the list of keys is not empty, so the last character
        // is always the comma that gets replaced by the closing brace.
        flat.back() = '}';
        nested.back() = '}';
        texts.push_back(flat);
        texts.push_back(nested);
    }
    // A successful envelope whose wanted values are of the wrong kind.
    texts.push_back("{\"result\":1,\"msg\":{\"puid\":1.5,\"accountInfo\":[]}}");
    // result true passes the envelope check, so the readers reach data as an array and _token as
    // an object.
    texts.push_back("{\"result\":true,\"data\":[],\"_token\":{}}");
    return texts;
}

// Every reader of outside text, called on one text: each answer, the refusals that name no
// reason, and the texts the service-reply readers handed out.
struct ReaderAnswers {
    // The reader names paired with what each returned, in call order.
    std::vector<std::pair<const char*, bool>> answers;
    // Names of readers that returned false while leaving the error text empty.
    std::vector<const char*> silentRefusals;
    // What each service-reply reader wrote to its output, whatever it returned.
    std::vector<std::pair<const char*, std::string>> replyValues;
};

// The error text is cleared before each reader. Otherwise a message left by an earlier reader
// would hide a silent refusal by a later one.
ReaderAnswers ReadWithEveryReader(const std::string& text) {
    ReaderAnswers result;
    auto note = [&](const char* name, bool ok, const std::wstring& error) {
        result.answers.emplace_back(name, ok);
        if (!ok && error.empty()) {
            result.silentRefusals.push_back(name);
        }
    };
    std::wstring error;
    CaptureSettings settings;
    note("ReadCaptureSettings", Json().ReadCaptureSettings(text, settings, error), error);
    bool flag = false;
    error.clear();
    note("ReadIsOpen", Json().ReadIsOpen(text, flag, error), error);
    AlertRecord alert;
    error.clear();
    note("ReadAlert", Json().ReadAlert(text, alert, error), error);
    std::string a;
    std::string b;
    error.clear();
    note("ReadUploadUrl", Json().ReadUploadUrl(text, a, error), error);
    error.clear();
    note("ReadCourseData", Json().ReadCourseData(text, a, flag, error), error);
    error.clear();
    note("ReadSignRequest", Json().ReadSignRequest(text, a, b, error), error);
    LoginUserDetail detail;
    ReplyStatus status;
    error.clear();
    note("ReadLoginUserInfo", Json().ReadLoginUserInfo(text, detail, status, error), error);
    // The service replies: what they hand out goes to the platform in later requests.
    auto reply = [&](const char* name, auto read) {
        std::string value;
        error.clear();
        note(name, read(value), error);
        result.replyValues.emplace_back(name, value);
    };
    reply("ReadToken", [&](std::string& v) { return Json().ReadToken(text, v, error); });
    reply("ReadObjectId", [&](std::string& v) { return Json().ReadObjectId(text, v, error); });
    reply("ReadDataObjectId",
          [&](std::string& v) { return Json().ReadDataObjectId(text, v, error); });
    reply("ReadCloudDomain",
          [&](std::string& v) { return Json().ReadCloudDomain(text, v, error); });
    std::wstring wide;
    error.clear();
    note("ReadMsg", Json().ReadMsg(text, wide, error), error);
    // ReadMsg gives wide text, which is turned to UTF-8 so it compares with the byte strings of
    // the other replies.
    result.replyValues.emplace_back("ReadMsg", WideToUtf8(wide));
    wide.clear();
    // The log upload's reader answers with the message to show instead of an error text.
    const bool uploaded = Json().ReadLogUploadResult(text, wide);
    // The message stands in the error slot, so a false answer with no message counts as a silent
    // refusal.
    note("ReadLogUploadResult", uploaded, wide);
    return result;
}

// Under the debug build RapidJSON's assertions are live: a getter called on a value of the wrong
// kind would abort this test. Beyond surviving, a service-reply reader never turns a value of the
// wrong kind (a number, null, an array, an object) into text: the only texts it may hand out are
// the string values the hostile texts hold.
TEST(JsonHelperTest, EveryReaderSurvivesHostileTextsAndHandsOutOnlyStringValues) {
    // A reader that aborts on a value of the wrong kind ends the whole run. Reaching the checks
    // already shows that every reader survived each text.
    for (const std::string& text : HostileTexts()) {
        SCOPED_TRACE(text.substr(0, 200));
        for (const auto& [reader, value] : ReadWithEveryReader(text).replyValues) {
            // Any text other than empty or "  -" could only have come from a number, null, array
            // or object turned into text.
            EXPECT_TRUE(value.empty() || value == "  -") << reader << " handed out " << value;
        }
    }
}

// A text that is not JSON (cut short, text after the object, invalid UTF-8, nesting too deep to
// read) is refused by every reader, and each says why.
TEST(JsonHelperTest, EveryReaderRefusesTextsThatAreNotJsonAndSaysWhy) {
    // Only these six texts must be refused by every reader.
    const std::vector<std::string> texts = {"{",
                                            "not json",
                                            "{\"a\":1}trailing",
                                            "{\"msg\":\"\xc3\x28\"}",
                                            std::string(100000, '[') + std::string(100000, ']'),
                                            std::string(100000, '{')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        const ReaderAnswers answers = ReadWithEveryReader(text);
        // Each reader is checked, including ReadLogUploadResult, whose message counts as its
        // reason.
        for (const auto& [reader, ok] : answers.answers) {
            EXPECT_FALSE(ok) << reader << " took it";
        }
        EXPECT_TRUE(answers.silentRefusals.empty())
            << "refused without a reason: " << testing::PrintToString(answers.silentRefusals);
    }
}

struct FailureCase {
    std::string json;
    std::wstring error;
};

// The empty text has its own message without a newline. Text that does not parse, including
// invalid UTF-8 and 5000-deep nesting, gives the parse message. "null" parses but is not an object
// and gets a third message.
TEST(JsonHelperTest, PageReadersReportUnreadableTexts) {
    const std::vector<FailureCase> cases = {
        {"", L"Json is empty!"},
        {"not json", L"Document, parse failed!\n"},
        {"{\"enable\":1", L"Document, parse failed!\n"},
        {"{\"funconfig\":\"\xc3\x28\"}", L"Document, parse failed!\n"},
        {std::string(5000, '[') + std::string(5000, ']'), L"Document, parse failed!\n"},
        {"null", L"document is null!\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 80));
        // The error is not reset between readers, so each exact comparison shows that each reader
        // replaces the text rather than adding to it.
        std::wstring error = L"stale";
        CaptureSettings settings;
        settings.funconfig = "stale";
        EXPECT_FALSE(Json().ReadCaptureSettings(c.json, settings, error));
        EXPECT_EQ(error, c.error);
        // Even a failed read leaves funconfig empty, not at its stale value. The same holds below
        // for the url, the course id, the sign text, the type flag and both booleans.
        EXPECT_EQ(settings.funconfig, "");
        bool isOpen = true;
        EXPECT_FALSE(Json().ReadIsOpen(c.json, isOpen, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(isOpen);
        AlertRecord alert;
        EXPECT_FALSE(Json().ReadAlert(c.json, alert, error));
        EXPECT_EQ(error, c.error);
        std::string url = "stale";
        EXPECT_FALSE(Json().ReadUploadUrl(c.json, url, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(url, "");
        std::string courseId = "stale";
        bool mirror = true;
        EXPECT_FALSE(Json().ReadCourseData(c.json, courseId, mirror, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(courseId, "");
        EXPECT_FALSE(mirror);
        std::string signText = "stale";
        std::string typeFlag = "stale";
        EXPECT_FALSE(Json().ReadSignRequest(c.json, signText, typeFlag, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(signText, "");
        EXPECT_EQ(typeFlag, "");
    }
}

struct SettingsCase {
    std::string json;
    CaptureSettings expected;
};

// Arguments follow the order of the fields set below, so the table rows read as enable, interval,
// startCapture, controlType, randomMin, randomMax, funconfig.
CaptureSettings Settings(bool enable, int interval, bool startCapture, bool controlType,
                         int randomMin, int randomMax, std::string funconfig) {
    CaptureSettings s;
    s.enable = enable;
    s.interval = interval;
    s.startCapture = startCapture;
    s.controlType = controlType;
    s.randomMin = randomMin;
    s.randomMax = randomMax;
    s.funconfig = std::move(funconfig);
    return s;
}

// enable, interval, startCapture and controlType come back as false, 0, true and false wherever
// they are missing or unusable, even though the record starts at true, 99, false and true. Numbers
// and numeric strings both count, and any non-zero one is true. When both are present, "internal"
// wins over "internalTime", unless it is unreadable: "" keeps 10. "  -12ms" gives -12 (spaces
// skipped, trailing text ignored), while "99999999999" and 3000000000 give nothing. Only an object
// under "random" replaces 7..9: {} sets 0..0, and "3" reads as 3. An object funconfig is rewritten
// compactly with escapes turned into UTF-8, a string is kept as written, and a number leaves it
// empty. A top-level array is accepted with every default.
TEST(JsonHelperTest, ReadsCaptureSettings) {
    // The caller's record starts with random 7..9 so that "random left alone"
    // is visible; funconfig starts stale and is always replaced.
    const std::vector<SettingsCase> cases = {
        {R"({"enable":"1","internalTime":"30"})", Settings(true, 30, true, false, 7, 9, "")},
        {R"({"enable":"","internal":5})", Settings(false, 5, true, false, 7, 9, "")},
        {R"({"internalTime":10,"internal":20})", Settings(false, 20, true, false, 7, 9, "")},
        {R"({"internalTime":10,"internal":""})", Settings(false, 10, true, false, 7, 9, "")},
        {R"({"internal":"  -12ms"})", Settings(false, -12, true, false, 7, 9, "")},
        {R"({"enable":"abc","internal":"x"})", Settings(false, 0, true, false, 7, 9, "")},
        {R"({"enable":2,"startCapture":0,"controlType":"1"})",
         Settings(true, 0, false, true, 7, 9, "")},
        // Booleans are neither numbers nor strings: the defaults stay.
        {R"({"enable":true,"startCapture":false,"controlType":true})",
         Settings(false, 0, true, false, 7, 9, "")},
        // Fractions and numbers beyond 32 bits are not integers.
        {R"({"enable":1.5,"internal":3000000000,"internalTime":4})",
         Settings(false, 4, true, false, 7, 9, "")},
        {R"({"internal":"99999999999"})", Settings(false, 0, true, false, 7, 9, "")},
        {R"({"random":[1,2]})", Settings(false, 0, true, false, 7, 9, "")},
        {R"({"random":{}})", Settings(false, 0, true, false, 0, 0, "")},
        {R"({"random":{"randomMin":"3","randomMax":8}})",
         Settings(false, 0, true, false, 3, 8, "")},
        {R"({"funconfig":{"a":1}})", Settings(false, 0, true, false, 7, 9, R"({"a":1})")},
        {R"({"funconfig":{ "b" : [1, "\u4e2d"] }})",
         Settings(false, 0, true, false, 7, 9, "{\"b\":[1,\"\xe4\xb8\xad\"]}")},
        {R"({"funconfig":"{\"a\": 1}"})", Settings(false, 0, true, false, 7, 9, R"({"a": 1})")},
        {R"({"funconfig":5})", Settings(false, 0, true, false, 7, 9, "")},
        {R"([{"enable":1}])", Settings(false, 0, true, false, 7, 9, "")},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.json);
        // Each field starts away from the value the reader gives when the member is missing, so a
        // field left untouched shows up.
        CaptureSettings s = Settings(true, 99, false, true, 7, 9, "stale");
        std::wstring error = L"stale";
        ASSERT_TRUE(Json().ReadCaptureSettings(c.json, s, error));
        EXPECT_EQ(error, L"");
        EXPECT_EQ(s.enable, c.expected.enable);
        EXPECT_EQ(s.interval, c.expected.interval);
        EXPECT_EQ(s.startCapture, c.expected.startCapture);
        EXPECT_EQ(s.controlType, c.expected.controlType);
        EXPECT_EQ(s.randomMin, c.expected.randomMin);
        EXPECT_EQ(s.randomMax, c.expected.randomMax);
        EXPECT_EQ(s.funconfig, c.expected.funconfig);
    }
    CaptureSettings fresh;
    std::wstring error;
    // {"a":1} is 7 bytes, so the compact rewrite adds no spaces when the record starts with an
    // empty funconfig.
    ASSERT_TRUE(Json().ReadCaptureSettings(R"({"funconfig":{"a":1}})", fresh, error));
    EXPECT_EQ(fresh.funconfig.size(), 7u);
}

TEST(JsonHelperTest, ReadsSmallPageTexts) {
    struct IsOpenCase {
        std::string json;
        bool expected;
    };
    // Only a positive integer opens. 0, -1, a string, a boolean, a fraction and a missing member
    // all give false, and the read itself still succeeds.
    for (const IsOpenCase& c : std::vector<IsOpenCase>{{R"({"is_open":1})", true},
                                                       {R"({"is_open":7})", true},
                                                       {R"({"is_open":0})", false},
                                                       {R"({"is_open":-1})", false},
                                                       {R"({"is_open":"1"})", false},
                                                       {R"({"is_open":true})", false},
                                                       {R"({"is_open":0.5})", false},
                                                       {R"({})", false}}) {
        SCOPED_TRACE(c.json);
        // Starts at the opposite value, so a reader that left the flag alone would fail.
        bool isOpen = !c.expected;
        std::wstring error;
        EXPECT_TRUE(Json().ReadIsOpen(c.json, isOpen, error));
        EXPECT_EQ(isOpen, c.expected);
    }

    std::string url;
    std::wstring error;
    EXPECT_TRUE(Json().ReadUploadUrl(R"({"uploadConfig":{"uploadUrl":"https://u.example/up"}})",
                                     url, error));
    EXPECT_EQ(url, "https://u.example/up");
    // url holds the address from the call before; coming back empty shows that a string
    // uploadConfig clears it instead of leaving it.
    EXPECT_TRUE(Json().ReadUploadUrl(R"({"uploadConfig":"https://u.example/up"})", url, error));
    EXPECT_EQ(url, "");

    struct CourseCase {
        std::string json;
        std::string courseId;
        bool mirror;
    };
    // courseId is taken only from a string, and isMirror only from an integer. 12, "1" and
    // 4294967297 all leave their fields empty or false.
    for (const CourseCase& c :
         std::vector<CourseCase>{{R"({"courseId":"c-1","isMirror":1})", "c-1", true},
                                 {R"({"courseId":12,"isMirror":"1"})", "", false},
                                 {R"({"courseId":"","isMirror":0})", "", false},
                                 {R"({"isMirror":4294967297})", "", false}}) {
        SCOPED_TRACE(c.json);
        std::string courseId = "stale";
        bool mirror = !c.mirror;
        EXPECT_TRUE(Json().ReadCourseData(c.json, courseId, mirror, error));
        EXPECT_EQ(courseId, c.courseId);
        EXPECT_EQ(mirror, c.mirror);
    }
}

// The three texts are taken from the alert object and the id from data.id.
TEST(JsonHelperTest, ReadsAlertsIntoThePreparedRecord) {
    AlertRecord alert;
    std::wstring error;
    ASSERT_TRUE(Json().ReadAlert(
        R"({"alert":{"title":"考试提醒","msg":"请正视摄像头","okTitle":"知道了"},"data":{"id":42}})",
        alert, error));
    EXPECT_EQ(alert.title, L"考试提醒");
    EXPECT_EQ(alert.msg, L"请正视摄像头");
    EXPECT_EQ(alert.okTitle, L"知道了");
    EXPECT_EQ(alert.id, 42);

    struct Case {
        std::string json;
        std::wstring title;
        int id;
    };
    // title is replaced only by a string, even an empty one. A number, a string alert or a missing
    // alert keep the prepared title. id comes out -1 unless data.id is a 32-bit integer: "5", 2.5,
    // 4294967296 and an array data all give -1, while -7 is read as is.
    for (const Case& c :
         std::vector<Case>{{R"({"alert":{"title":7},"data":{"id":"5"}})", L"prepared", -1},
                           {R"({"alert":"x","data":{"id":2.5}})", L"prepared", -1},
                           {R"({"alert":{"title":"t"},"data":{"id":4294967296}})", L"t", -1},
                           {R"({"alert":{"title":""},"data":[{"id":3}]})", L"", -1},
                           {R"({"data":{"id":-7}})", L"prepared", -7}}) {
        SCOPED_TRACE(c.json);
        AlertRecord prepared;
        prepared.title = L"prepared";
        EXPECT_TRUE(Json().ReadAlert(c.json, prepared, error));
        EXPECT_EQ(prepared.title, c.title);
        EXPECT_EQ(prepared.id, c.id);
    }
}

TEST(JsonHelperTest, BuildsTheTextToSign) {
    struct Case {
        std::string json;
        std::string signText;
        std::string typeFlag;
    };
    // The members of data are ordered by name, and each name is written followed by its value.
    // Null and empty-string members are dropped entirely. In the first row: b "2", a 1, c true, d
    // null, e "" sort to a, b, c, d, e and give a1, b2, ctrue, so the text is "a1b2ctrue".
    // typeFlag is kept only when it is a string, and a data that is not an object gives no text.
    const std::vector<Case> cases = {
        {R"({"typeFlag":"7","data":{"b":"2","a":1,"c":true,"d":null,"e":""}})", "a1b2ctrue", "7"},
        // Byte order: upper case before lower case, shorter before longer.
        {R"({"data":{"b":"x","B":"y","ab":"z","a":"w"}})", "Byawabzbx", ""},
        // The first of a repeated name wins.
        {R"({"data":{"k":"first","k":"second"}})", "kfirst", ""},
        // Whole numbers are written in full, whatever their size; fractions,
        // objects and arrays carry no value and are left out.
        {R"({"data":{"a":-5,"b":9007199254740993,"c":18446744073709551615,"d":1.5,"e":{},"f":[1]}})",
         "a-5b9007199254740993c18446744073709551615", ""},
        {R"({"data":{"n":"中文","f":false}})", "ffalsen中文", ""},
        {R"({"typeFlag":7,"data":"a1"})", "", ""},
        {R"({"typeFlag":"sign"})", "", "sign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::string signText = "stale";
        std::string typeFlag = "stale";
        std::wstring error;
        EXPECT_TRUE(Json().ReadSignRequest(c.json, signText, typeFlag, error));
        EXPECT_EQ(signText, c.signText);
        EXPECT_EQ(typeFlag, c.typeFlag);
    }
}

// read is what the envelope reader returns, success what it writes to its flag, message its text.
struct EnvelopeCase {
    std::string json;
    bool read;
    bool success;
    std::wstring message;
};

using Envelope = bool (CJsonHelper::*)(std::string, rapidjson::Document&, bool&, std::wstring&);

// success starts opposite to the expected value and message at "stale", so every case shows both
// outputs written.
void CheckEnvelope(Envelope envelope, const std::vector<EnvelopeCase>& cases) {
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.json);
        rapidjson::Document document;
        bool success = !c.success;
        std::wstring message = L"stale";
        EXPECT_EQ((Json().*envelope)(c.json, document, success, message), c.read);
        EXPECT_EQ(success, c.success);
        EXPECT_EQ(message, c.message);
    }
}

TEST(JsonHelperTest, ReadsReplyEnvelopes) {
    // success needs a boolean true: 1 and "true" fail. A msg that is not a string leaves the
    // message empty while success stands.
    CheckEnvelope(&CJsonHelper::ReadResultMsg,
                  {{R"({"result":true,"msg":"ok"})", true, true, L"ok"},
                   {R"({"result":false,"msg":"失败"})", true, false, L"失败"},
                   {R"({"result":1,"msg":"one is not true"})", true, false, L"one is not true"},
                   {R"({"result":"true"})", true, false, L""},
                   {R"({"result":true,"msg":5})", true, true, L""},
                   {"", false, false, L"Json is empty!"},
                   {"<html>", false, false, L"Document, parse failed!\n"},
                   {"null", false, false, L"document is null!\n"}});
    // result must be the number 1, and 1.0 also counts. When both are present, mes wins over
    // errorMsg. 1e400 does not parse at all.
    CheckEnvelope(&CJsonHelper::ReadResultErrorMsg,
                  {{R"({"result":1,"errorMsg":"e","mes":"m"})", true, true, L"m"},
                   {R"({"result":1.0,"errorMsg":"e"})", true, true, L"e"},
                   {R"({"result":0,"mes":"bad cookie"})", true, false, L"bad cookie"},
                   {R"({"result":"1"})", true, false, L""},
                   {R"({"result":true})", true, false, L""},
                   {R"({"result":1e400})", false, false, L"Document, parse failed!\n"}});
    // re must be a string. "1" and "2 files" succeed; "0", the number 1 and "99999999999" do not.
    CheckEnvelope(&CJsonHelper::ReadReMsg, {{R"({"re":"1","msg":"ok"})", true, true, L"ok"},
                                            {R"({"re":"2 files"})", true, true, L""},
                                            {R"({"re":"0","msg":"no"})", true, false, L"no"},
                                            {R"({"re":1})", true, false, L""},
                                            {R"({"re":"99999999999"})", true, false, L""}});
    // This reader has its own wording for the empty text, ending in a newline unlike the others.
    CheckEnvelope(&CJsonHelper::ReadStatusMes,
                  {{R"({"status":true,"mes":"m"})", true, true, L"m"},
                   {R"({"status":1})", true, false, L""},
                   {"", false, false, L"Document, parse failed sJsonData is empty !\n"}});
}

TEST(JsonHelperTest, ReadsValuesOfAcceptedReplies) {
    struct Case {
        std::string json;
        bool ok;
        std::string value;
        std::wstring error;
    };
    using Reader = bool (CJsonHelper::*)(std::string, std::string&, std::wstring&);
    auto check = [](Reader reader, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.json);
            std::string value = "stale";
            std::wstring error = L"stale";
            EXPECT_EQ((Json().*reader)(c.json, value, error), c.ok);
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(error, c.error);
        }
    };
    // Shared by the four readers: a reply whose result is false gives false, an empty value, and
    // its msg as the error.
    const std::vector<Case> common = {
        {"", false, "", L"Json is empty!"},
        {"{]", false, "", L"Document, parse failed!\n"},
        {"null", false, "", L"document is null!\n"},
        {R"({"result":false,"msg":"token expired"})", false, "", L"token expired"},
    };
    check(&CJsonHelper::ReadToken, common);
    // On success the msg still fills the error slot ("m"). A _token that is not a string leaves
    // the value empty while the read succeeds.
    check(&CJsonHelper::ReadToken,
          {{R"({"result":true,"_token":"t0k","msg":"m"})", true, "t0k", L"m"},
           {R"({"result":true,"_token":12})", true, "", L""}});
    check(&CJsonHelper::ReadObjectId, common);
    check(&CJsonHelper::ReadObjectId, {{R"({"result":true,"objectId":"o1"})", true, "o1", L""}});
    check(&CJsonHelper::ReadDataObjectId, common);
    // The objectId must sit inside data. One at the top level is not taken.
    check(&CJsonHelper::ReadDataObjectId,
          {{R"({"result":true,"data":{"objectId":"o2"}})", true, "o2", L""},
           {R"({"result":true,"objectId":"o2"})", true, "", L""}});
    check(&CJsonHelper::ReadCloudDomain, common);
    check(&CJsonHelper::ReadCloudDomain,
          {{R"({"result":true,"data":{"cloudDomain":"https://pan.school.example"}})", true,
            "https://pan.school.example", L""}});

    std::wstring value;
    std::wstring error;
    EXPECT_TRUE(
        Json().ReadMsg(R"({"status":true,"msg":"https://exam.example/登录"})", value, error));
    EXPECT_EQ(value, L"https://exam.example/登录");
    // On a false status, the value is emptied and the error comes from mes.
    EXPECT_FALSE(Json().ReadMsg(R"({"status":false,"mes":"学校不存在"})", value, error));
    EXPECT_EQ(value, L"");
    EXPECT_EQ(error, L"学校不存在");
    EXPECT_FALSE(Json().ReadMsg("", value, error));
    EXPECT_EQ(error, L"Json is empty!");

    std::wstring message;
    EXPECT_TRUE(Json().ReadLogUploadResult(R"({"re":"1","msg":"上传成功"})", message));
    EXPECT_EQ(message, L"上传成功");
    // The message holds msg whether the upload succeeded or not, and the parse message when the
    // text is empty.
    EXPECT_FALSE(Json().ReadLogUploadResult(R"({"re":"-1","msg":"too big"})", message));
    EXPECT_EQ(message, L"too big");
    EXPECT_FALSE(Json().ReadLogUploadResult("", message));
    EXPECT_EQ(message, L"Json is empty!");
}

TEST(JsonHelperTest, ReadsTheSignOnReply) {
    struct Case {
        std::string json;
        bool ok;
        std::wstring error;
        bool success;
        std::wstring message;
        int puid;
        std::wstring name;
        std::string imUserId;
        std::string imPassword;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {R"({"result":1,"mes":"fine","msg":{"puid":"1234","name":"张三",)"
         R"("accountInfo":{"imAccount":{"uid":"u-77","password":"pw"}}}})",
         true, L"fine", true, L"fine", 1234, L"张三", "u-77", "pw"},
        {R"({"result":1,"msg":{"puid":99,"accountInfo":{"imAccount":{"uid":5001}}}})",
         true, L"", true, L"", 99, L"", "5001", ""},
        // An IM id beyond 32 bits keeps every digit.
        {R"({"result":1,"msg":{"accountInfo":{"imAccount":{"uid":8589934593}}}})",
         true, L"", true, L"", 0, L"", "8589934593", ""},
        {R"({"result":1,"msg":{"puid":1.5,"accountInfo":{"imAccount":{"uid":2.5}}}})",
         true, L"", true, L"", 0, L"", "", ""},
        {R"({"result":1})",
         false, L"msg is not exist or not object", false, L"", 0, L"", "", ""},
        {R"({"result":1,"msg":"text"})",
         false, L"msg is not exist or not object", false, L"", 0, L"", "", ""},
        {R"({"result":0,"mes":"请重新登录","msg":{"puid":5}})",
         true, L"", false, L"请重新登录", 0, L"", "", ""},
        {"", false, L"User info json is null!\n", false, L"", 0, L"", "", ""},
        {"<html>", false, L"User info json parse failed!\n", false, L"", 0, L"", "", ""},
        {"null", false, L"User info json parse failed!\n", false, L"", 0, L"", "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        LoginUserDetail detail;
        ReplyStatus status;
        // success, message and error start set, so each case shows all three overwritten.
        status.success = true;
        status.message = L"stale";
        std::wstring error = L"stale";
        EXPECT_EQ(Json().ReadLoginUserInfo(c.json, detail, status, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(status.success, c.success);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(detail.puid, c.puid);
        EXPECT_EQ(detail.name, c.name);
        EXPECT_EQ(detail.imUserId, c.imUserId);
        EXPECT_EQ(detail.imPassword, c.imPassword);
    }
}

// Parses a built result and checks it is one object with exactly these
// members, in this order.
rapidjson::Document ParseResult(const std::string& text, const std::vector<std::string>& names) {
    // Parsing with encoding validation makes any invalid UTF-8 in a builder's output a parse
    // error.
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    EXPECT_TRUE(document.IsObject()) << text;
    // Without an object there are no members to list, so the failure already recorded ends the
    // check here.
    if (!document.IsObject()) {
        return document;
    }
    std::vector<std::string> found;
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
        found.emplace_back(it->name.GetString());
    }
    EXPECT_EQ(found, names) << text;
    // Compact: exactly what the compact writer makes of the parsed value.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    // Writing the parsed value back with the compact writer must give the very same bytes. Any
    // added space, or escapes chosen differently from the writer's own, would differ.
    EXPECT_EQ(text, std::string(buffer.GetString(), buffer.GetSize()));
    return document;
}

std::string StringMember(const rapidjson::Document& document, const char* name) {
    const rapidjson::Value& value = document[name];
    EXPECT_TRUE(value.IsString()) << name;
    // The length is taken from GetStringLength, so an embedded NUL in the value would not cut the
    // string short.
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : "";
}

int IntMember(const rapidjson::Document& document, const char* name) {
    const rapidjson::Value& value = document[name];
    EXPECT_TRUE(value.IsInt()) << name;
    // -999 is not among the values any builder below is given, so a wrong kind cannot pass as a
    // match.
    return value.IsInt() ? value.GetInt() : -999;
}

TEST(JsonHelperTest, BuildsResultsThatReadBackFieldByField) {
    // Quotes, backslashes, control characters, a text that tries to close its string and add a
    // member, a JSON object and markup must each come back as the same string. The member-name
    // check shows that nothing was added.
    const std::vector<std::string> texts = {
        "",
        "plain-id_01",
        "1700000000123",
        "has \"quotes\"",
        "back\\slash \\n \\u0041",
        "中文字符",
        "line\nbreak\ttab\x01",
        "\",\"injected\":\"1",
        "{\"a\":1}",
        "</script><script>alert(1)</script>",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string other = text + "-other";
        // The third argument lands in LiveDetectionStatus and the fourth in collectStatus, though
        // the output lists collectStatus first.
        rapidjson::Document collect = ParseResult(
            Json().BuildCollectResult(text, other, -3, 2),
            {"collectedFaceId", "currentFaceId", "collectStatus", "LiveDetectionStatus"});
        EXPECT_EQ(StringMember(collect, "collectedFaceId"), text);
        EXPECT_EQ(StringMember(collect, "currentFaceId"), other);
        EXPECT_EQ(IntMember(collect, "collectStatus"), 2);
        EXPECT_EQ(IntMember(collect, "LiveDetectionStatus"), -3);

        MonitorCaptureResult monitor;
        monitor.similarity = 87;
        monitor.recognizeStatus = -1;
        monitor.backObjectId = text + "b";
        monitor.objectId = text;
        monitor.picCollectTime = "1700000000000";
        monitor.completeTime = text + "t";
        monitor.funconfig = text + "f";
        rapidjson::Document m =
            ParseResult(Json().BuildMonitorResult(monitor),
                        {"similarity", "recognizeStatus", "status", "backObjectId", "objectId",
                         "picCollectTime", "completeTime", "funconfig"});
        EXPECT_EQ(IntMember(m, "similarity"), 87);
        EXPECT_EQ(IntMember(m, "recognizeStatus"), -1);
        // status is written as the boolean false here, not as a number.
        EXPECT_TRUE(m["status"].IsFalse());
        EXPECT_EQ(StringMember(m, "backObjectId"), text + "b");
        EXPECT_EQ(StringMember(m, "objectId"), text);
        EXPECT_EQ(StringMember(m, "picCollectTime"), "1700000000000");
        EXPECT_EQ(StringMember(m, "completeTime"), text + "t");
        EXPECT_EQ(StringMember(m, "funconfig"), text + "f");

        CaptureResult capture;
        capture.objectId = text;
        capture.captureStatus = 1;
        capture.backFaceId = text + "b";
        capture.frontFaceId = text + "f";
        capture.frontStatus = 3;
        capture.collectStatus = -2;
        capture.funconfig = text;
        rapidjson::Document c =
            ParseResult(Json().BuildCaptureResult(capture),
                        {"objectId", "captureStatus", "backFaceId", "backStatus", "frontFaceId",
                         "frontStatus", "collectStatus", "funconfig"});
        EXPECT_EQ(StringMember(c, "objectId"), text);
        EXPECT_EQ(IntMember(c, "captureStatus"), 1);
        EXPECT_EQ(StringMember(c, "backFaceId"), text + "b");
        // backStatus is never set on this record; it reads -2, the same as in the default record
        // written out below.
        EXPECT_EQ(IntMember(c, "backStatus"), -2);
        EXPECT_EQ(StringMember(c, "frontFaceId"), text + "f");
        EXPECT_EQ(IntMember(c, "frontStatus"), 3);
        EXPECT_EQ(IntMember(c, "collectStatus"), -2);
        EXPECT_EQ(StringMember(c, "funconfig"), text);

        rapidjson::Document sign =
            ParseResult(Json().BuildSignResult(text, other), {"signToken", "typeFlag"});
        EXPECT_EQ(StringMember(sign, "signToken"), text);
        EXPECT_EQ(StringMember(sign, "typeFlag"), other);
    }
}

TEST(JsonHelperTest, BuildsExactCompactTexts) {
    // The flag is written as the integer 1 or 0, not as a boolean.
    EXPECT_EQ(Json().BuildStatusResult(true), R"({"status":1})");
    EXPECT_EQ(Json().BuildStatusResult(false), R"({"status":0})");
    EXPECT_EQ(Json().BuildSignResult("c2ln", "7"), R"({"signToken":"c2ln","typeFlag":"7"})");
    EXPECT_EQ(Json().BuildCollectResult("a", "b", 1, 0),
              R"({"collectedFaceId":"a","currentFaceId":"b","collectStatus":0,)"
              R"("LiveDetectionStatus":1})");
    // A default record gives these exact values. The times come out as the string "0", not the
    // number.
    EXPECT_EQ(Json().BuildMonitorResult(MonitorCaptureResult{}),
              R"({"similarity":0,"recognizeStatus":4,"status":false,"backObjectId":"",)"
              R"("objectId":"","picCollectTime":"0","completeTime":"0","funconfig":""})");
    EXPECT_EQ(Json().BuildCaptureResult(CaptureResult{}),
              R"({"objectId":"","captureStatus":-2,"backFaceId":"","backStatus":-2,)"
              R"("frontFaceId":"","frontStatus":100,"collectStatus":0,"funconfig":""})");
    // A funconfig holding JSON comes back as a string, not as an object.
    CaptureResult withConfig;
    withConfig.funconfig = R"({"a":1})";
    // The quotes inside the value are escaped, so the member stays one string.
    EXPECT_NE(Json().BuildCaptureResult(withConfig).find(R"("funconfig":"{\"a\":1}")"),
              std::string::npos);
}

TEST(JsonHelperTest, BuildsValidJsonFromInvalidText) {
    // Bytes that are not UTF-8 become U+FFFD; the text stops at a NUL.
    const std::string result =
        Json().BuildSignResult(std::string("ok\xff\xfe", 4), std::string("a\0b", 3));
    rapidjson::Document document =
        ParseResult(result, std::vector<std::string>{"signToken", "typeFlag"});
    const std::string token = StringMember(document, "signToken");
    // The token must still begin with "ok", followed by the replacement character.
    EXPECT_EQ(token.rfind("ok\xef\xbf\xbd", 0), 0u) << token;
    EXPECT_EQ(token.find('\xff'), std::string::npos);
    EXPECT_EQ(StringMember(document, "typeFlag"), "a");
}

} // namespace
