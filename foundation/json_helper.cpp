/*
 * Turns the JSON texts of pages, servers and IM messages into the program's records, and writes
 * the result objects handed back to pages. Every reader clears its outputs, refuses empty input,
 * parses through ParseText (depth limit, UTF-8 check), and runs its body inside Guarded, so a
 * thrown exception comes back as an error text. The envelope readers decide success, each from its
 * own member (result, re or status), and read a message; ReadAcceptedReply chains one of them to a
 * small reader of the wanted value. The builders go through ResultWriter, which writes each text
 * as valid UTF-8.
 */
#include "foundation/json_helper.h"

#include "foundation/text_helpers.h"
#include "platform/json/json_nesting.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string_view>

namespace {

using rapidjson::Document;
using rapidjson::Value;

// Error texts set by the readers; only the empty-input text differs by reader (kStatusMesEmpty in
// ReadStatusMes, kUserInfoNull in ReadLoginUserInfo).
constexpr wchar_t kJsonEmpty[] = L"Json is empty!";
constexpr wchar_t kParseFailed[] = L"Document, parse failed!\n";
constexpr wchar_t kDocumentNull[] = L"document is null!\n";
constexpr wchar_t kStatusMesEmpty[] = L"Document, parse failed sJsonData is empty !\n";
constexpr wchar_t kUserInfoNull[] = L"User info json is null!\n";
constexpr wchar_t kUserInfoParseFailed[] = L"User info json parse failed!\n";
constexpr wchar_t kMsgNotObject[] = L"msg is not exist or not object";

// Parsing and writing back a value recurse once per nesting level; a page or a
// server must not be able to exhaust the stack with "[[[[...". Real texts nest
// a handful of levels.
constexpr int kMaxNestingDepth = 256;

// An exception's message becomes the error text, cut as a 260-unit buffer would.
constexpr size_t kMaxExceptionTextChars = 259;

// kNull stands for a root that is the JSON literal null: it parses without error but holds nothing
// to read.
enum class ParseOutcome { kOk, kFailed, kNull };

// Pages, servers and IM messages are outside input: invalid UTF-8 is refused
// like any other malformed text, so every string read later is valid UTF-8.
ParseOutcome ParseText(const std::string& json, Document& document) {
    // Checked on the raw text before RapidJSON sees it, since the parse itself is the recursion
    // that has to be bounded.
    if (qs::json::NestsDeeperThan(json, kMaxNestingDepth)) {
        return ParseOutcome::kFailed;
    }
    // The length form parses exactly json.size() bytes; with the flag, a malformed UTF-8 sequence
    // is a parse error, like a syntax error.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
    if (document.HasParseError()) {
        return ParseOutcome::kFailed;
    }
    // A text of just "null" lands here, so callers can report kDocumentNull instead of the generic
    // parse failure.
    if (document.IsNull()) {
        return ParseOutcome::kNull;
    }
    return ParseOutcome::kOk;
}

// Parses and reports the common failure texts; true when the root can be read.
bool ParseOrExplain(const std::string& json, Document& document, std::wstring& error) {
    // On success error is left as the caller had it; each reader clears it beforehand.
    switch (ParseText(json, document)) {
    case ParseOutcome::kFailed:
        error = kParseFailed;
        return false;
    case ParseOutcome::kNull:
        error = kDocumentNull;
        return false;
    case ParseOutcome::kOk:
        break;
    }
    return true;
}

// The member of that name when value is an object holding it; member lookup on
// anything else is not allowed by RapidJSON.
const Value* Member(const Value& value, const char* name) {
    if (!value.IsObject()) {
        return nullptr;
    }
    // Members are searched in text order, so with a duplicated key the first occurrence is the one
    // read.
    auto it = value.FindMember(name);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

const Value* ObjectMember(const Value& value, const char* name) {
    const Value* member = Member(value, name);
    return member != nullptr && member->IsObject() ? member : nullptr;
}

std::string StringOf(const Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// Reads a string member into text; anything else leaves text as it is.
bool ReadString(const Value& object, const char* name, std::string& text) {
    const Value* member = Member(object, name);
    if (member == nullptr || !member->IsString()) {
        return false;
    }
    text = StringOf(*member);
    return true;
}

bool ReadWideString(const Value& object, const char* name, std::wstring& text) {
    std::string utf8;
    // On a missing or non-string member text keeps its earlier value, as ReadString does.
    if (!ReadString(object, name, utf8)) {
        return false;
    }
    text = Utf8ToWide(utf8);
    return true;
}

// A JSON number that is a whole number within 32 bits. Fractions and larger
// numbers are not read as integers: they count as a member of the wrong kind.
std::optional<int32_t> Int32Of(const Value& value) {
    // IsInt holds only for integers that fit int32: 3000000000 is refused, and 5.0 is stored as a
    // double, so it is refused too.
    if (value.IsInt()) {
        return value.GetInt();
    }
    return std::nullopt;
}

// The leading decimal integer of a text: blanks skipped, an optional sign,
// then digits up to the first other character; 0 when none follow. Nothing
// when the integer does not fit in 32 bits.
std::optional<int32_t> LeadingInt32(std::string_view text) {
    // Worked cases: " -42abc" gives -42, "abc" and "-" give 0, and "99999999999" gives nothing.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // The bound INT32_MAX + 1 lets "-2147483648" through, and stops a long run of digits
        // before int64 could overflow.
        if (magnitude > static_cast<int64_t>(INT32_MAX) + 1) {
            return std::nullopt;
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // Only here is the sign known: "2147483648" passes the loop but is refused, while
    // "-2147483648" becomes INT32_MIN.
    if (value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// Number-or-string member: a number gives its value, a non-empty string its
// leading integer. True when value was set.
bool ReadNumberOrString(const Value& object, const char* name, int32_t& value) {
    const Value* member = Member(object, name);
    if (member == nullptr) {
        return false;
    }
    std::optional<int32_t> read;
    // Any other kind (bool, null, array, object), or an empty string, reads nothing; a string with
    // no leading digits, such as "yes", reads as 0 and counts as set.
    if (member->IsNumber()) {
        read = Int32Of(*member);
    } else if (member->IsString() && member->GetStringLength() > 0) {
        // The view carries the string's stored length, so the scan never reads past it.
        read = LeadingInt32(std::string_view(member->GetString(), member->GetStringLength()));
    }
    if (!read) {
        return false;
    }
    value = *read;
    return true;
}

bool ReadFlag(const Value& object, const char* name, bool& flag) {
    int32_t value = 0;
    if (!ReadNumberOrString(object, name, value)) {
        return false;
    }
    // 1, 2 or "3x" switch the flag on; 0, a negative number or "abc" switch it off; a missing
    // member leaves it as the caller set it.
    flag = value > 0;
    return true;
}

// A number member only (a string is not accepted), on when above 0.
bool ReadNumberFlag(const Value& object, const char* name, bool& flag) {
    const Value* member = Member(object, name);
    // So {"is_open":"1"} leaves the flag unchanged, unlike ReadFlag.
    if (member == nullptr || !member->IsNumber()) {
        return false;
    }
    std::optional<int32_t> value = Int32Of(*member);
    if (!value) {
        return false;
    }
    flag = *value > 0;
    return true;
}

// An integer written out as text: the whole number, whatever its size, so an
// id above 32 bits is not cut to a different id. A fraction gives nothing.
std::optional<std::string> IntegerText(const Value& value) {
    // Checked from narrow to wide, so every integer RapidJSON holds is covered: 2^63 fits only
    // Uint64, and -2^40 only Int64.
    if (value.IsInt()) {
        return std::to_string(value.GetInt());
    }
    if (value.IsInt64()) {
        return std::to_string(value.GetInt64());
    }
    if (value.IsUint64()) {
        return std::to_string(value.GetUint64());
    }
    return std::nullopt;
}

// Compact output, with no whitespace; ReadCaptureSettings stores an object funconfig this way.
std::string CompactText(const Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Runs a reader's body; an exception (running out of memory, in practice)
// becomes the error text instead of leaving the reader.
template <typename Body> bool Guarded(std::wstring& error, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        // Converting the message allocates and can throw in turn; the nested handler then leaves
        // the text empty instead of letting the exception escape.
        try {
            error = Utf8ToWide(e.what());
            if (error.size() > kMaxExceptionTextChars) {
                error.resize(kMaxExceptionTextChars);
            }
        } catch (...) {
            error.clear();
        }
    } catch (...) {
        error = L"unknown exception";
    }
    return false;
}

// Texts handed to the page: up to the first NUL, and valid UTF-8 so the
// result is valid JSON whatever the text held.
std::string PageText(const std::string& text) {
    // The c_str() call cuts the text at its first NUL before the round trip through wide text.
    return WideToUtf8(Utf8ToWide(text.c_str()));
}

// The constructor opens the object, each call adds one member in call order, and Finish closes it;
// Finish must come last, and only once. Member names are written as given; only values go through
// PageText.
class ResultWriter {
public:
    ResultWriter() : writer_(buffer_) { writer_.StartObject(); }

    ResultWriter& Text(const char* name, const std::string& text) {
        writer_.Key(name);
        const std::string clean = PageText(text);
        writer_.String(clean.data(), static_cast<rapidjson::SizeType>(clean.size()));
        return *this;
    }

    ResultWriter& Number(const char* name, int value) {
        writer_.Key(name);
        writer_.Int(value);
        return *this;
    }

    ResultWriter& Bool(const char* name, bool value) {
        writer_.Key(name);
        writer_.Bool(value);
        return *this;
    }

    std::string Finish() {
        writer_.EndObject();
        return std::string(buffer_.GetString(), buffer_.GetSize());
    }

private:
    // Declared before writer_ so that it is constructed first: the writer's initializer takes a
    // reference to it.
    rapidjson::StringBuffer buffer_;
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

using EnvelopeReader = bool (CJsonHelper::*)(std::string, Document&, bool&, std::wstring&);

// A reply whose wanted value lies in the accepted reply: empty input, a reply
// that cannot be read or reports failure give false with the reason in error.
template <typename ReadValue>
bool ReadAcceptedReply(CJsonHelper& helper, EnvelopeReader envelope, std::string json,
                       std::wstring& error, ReadValue&& readValue) {
    // Empty input is checked here, before the envelope reader runs, so ReadMsg gets kJsonEmpty,
    // not kStatusMesEmpty.
    error.clear();
    if (json.empty()) {
        error = kJsonEmpty;
        return false;
    }
    return Guarded(error, [&] {
        Document document;
        bool success = false;
        // A reply that parses but reports failure returns false with error holding the message
        // that the envelope read from the reply, or an empty text when it had none.
        if (!(helper.*envelope)(std::move(json), document, success, error) || !success) {
            return false;
        }
        // The value reader runs only on an accepted reply; an exception from it is caught by this
        // Guarded, not by the envelope's.
        readValue(static_cast<const Value&>(document));
        return true;
    });
}

} // namespace

CJsonHelper& CJsonHelper::Instance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CJsonHelper& helper = *new CJsonHelper;
    // A function-local static is initialized once, even when the first calls come from several
    // threads at once.
    return helper;
}

bool CJsonHelper::ReadCaptureSettings(std::string json, CaptureSettings& settings,
                                      std::wstring& error) {
    // funconfig is cleared before the empty check, so even a refused text leaves no old
    // configuration; the other fields are reset only once the text has parsed.
    error.clear();
    settings.funconfig.clear();
    if (json.empty()) {
        error = kJsonEmpty;
        return false;
    }
    return Guarded(error, [&] {
        Document document;
        if (!ParseOrExplain(json, document, error)) {
            return false;
        }
        const Value& root = document;
        settings.enable = false;
        ReadFlag(root, "enable", settings.enable);
        settings.interval = 0;
        // "internal" is read after "internalTime", so when both can be read the later wins:
        // {"internalTime":30,"internal":"60"} gives 60.
        ReadNumberOrString(root, "internalTime", settings.interval);
        ReadNumberOrString(root, "internal", settings.interval);
        settings.startCapture = true;
        ReadFlag(root, "startCapture", settings.startCapture);
        settings.controlType = false;
        ReadFlag(root, "controlType", settings.controlType);
        // randomMin and randomMax are reset only when "random" is an object; otherwise they keep
        // the caller's values.
        if (const Value* random = ObjectMember(root, "random")) {
            settings.randomMin = 0;
            ReadNumberOrString(*random, "randomMin", settings.randomMin);
            settings.randomMax = 0;
            ReadNumberOrString(*random, "randomMax", settings.randomMax);
        }
        settings.funconfig.clear();
        // An object is stored as compact JSON text and a string as it stands; any other kind
        // leaves funconfig empty.
        if (const Value* funconfig = Member(root, "funconfig")) {
            if (funconfig->IsObject()) {
                settings.funconfig = CompactText(*funconfig);
            } else if (funconfig->IsString()) {
                settings.funconfig = StringOf(*funconfig);
            }
        }
        return true;
    });
}

bool CJsonHelper::ReadIsOpen(std::string json, bool& isOpen, std::wstring& error) {
    error.clear();
    isOpen = false;
    if (json.empty()) {
        error = kJsonEmpty;
        return false;
    }
    return Guarded(error, [&] {
        Document document;
        if (!ParseOrExplain(json, document, error)) {
            return false;
        }
        // A missing or non-numeric is_open still returns true, with isOpen left false.
        ReadNumberFlag(document, "is_open", isOpen);
        return true;
    });
}

bool CJsonHelper::ReadAlert(std::string json, AlertRecord& alert, std::wstring& error) {
    error.clear();
    if (json.empty()) {
        error = kJsonEmpty;
        return false;
    }
    return Guarded(error, [&] {
        Document document;
        if (!ParseOrExplain(json, document, error)) {
            return false;
        }
        // The alert fields are not cleared first: a missing object or member keeps what the record
        // held.
        if (const Value* body = ObjectMember(document, "alert")) {
            ReadWideString(*body, "msg", alert.msg);
            ReadWideString(*body, "okTitle", alert.okTitle);
            ReadWideString(*body, "title", alert.title);
        }
        // Only a number id within 32 bits is taken; a string id such as "7" is ignored.
        if (const Value* data = ObjectMember(document, "data")) {
            const Value* id = Member(*data, "id");
            if (id != nullptr && id->IsNumber()) {
                if (std::optional<int32_t> value = Int32Of(*id)) {
                    alert.id = *value;
                }
            }
        }
        return true;
    });
}

bool CJsonHelper::ReadUploadUrl(std::string json, std::string& uploadUrl, std::wstring& error) {
    error.clear();
    uploadUrl.clear();
    if (json.empty()) {
        error = kJsonEmpty;
        return false;
    }
    return Guarded(error, [&] {
        Document document;
        if (!ParseOrExplain(json, document, error)) {
            return false;
        }
        // True even when uploadConfig or uploadUrl is missing; uploadUrl then stays empty.
        if (const Value* config = ObjectMember(document, "uploadConfig")) {
            ReadString(*config, "uploadUrl", uploadUrl);
        }
        return true;
    });
}

bool CJsonHelper::ReadCourseData(std::string json, std::string& courseId, bool& isMirror,
                                 std::wstring& error) {
    error.clear();
    courseId.clear();
    isMirror = false;
    if (json.empty()) {
        error = kJsonEmpty;
        return false;
    }
    return Guarded(error, [&] {
        Document document;
        if (!ParseOrExplain(json, document, error)) {
            return false;
        }
        ReadString(document, "courseId", courseId);
        // isMirror must be a number: {"isMirror":true} or "1" leave it false.
        ReadNumberFlag(document, "isMirror", isMirror);
        return true;
    });
}

bool CJsonHelper::ReadSignRequest(std::string json, std::string& signText, std::string& typeFlag,
                                  std::wstring& error) {
    error.clear();
    signText.clear();
    typeFlag.clear();
    if (json.empty()) {
        error = kJsonEmpty;
        return false;
    }
    return Guarded(error, [&] {
        Document document;
        if (!ParseOrExplain(json, document, error)) {
            return false;
        }
        // A document without a data object still succeeds, with signText empty.
        ReadString(document, "typeFlag", typeFlag);
        const Value* data = ObjectMember(document, "data");
        if (data == nullptr) {
            return true;
        }
        // std::map orders its keys byte by byte (char_traits compares as
        // unsigned char), which is the order the platform rebuilds the text in.
        std::map<std::string, std::string> values;
        // Empty strings, null, arrays, objects and fractions are skipped; strings are converted to
        // ANSI, integers are written in full, and bools as true or false.
        for (auto it = data->MemberBegin(); it != data->MemberEnd(); ++it) {
            const Value& value = it->value;
            std::optional<std::string> text;
            if (value.IsString()) {
                if (value.GetStringLength() > 0) {
                    text = Utf8ToAnsi(StringOf(value));
                }
            } else if (value.IsNumber()) {
                text = IntegerText(value);
            } else if (value.IsBool()) {
                text = value.GetBool() ? "true" : "false";
            }
            if (text) {
                // emplace keeps the first value of a duplicated key.
                values.emplace(StringOf(it->name), std::move(*text));
            }
        }
        // Names and values are joined with no separators: {"b":2,"a":"x","c":""} gives "axb2".
        for (const auto& [name, value] : values) {
            signText += name;
            signText += value;
        }
        return true;
    });
}

bool CJsonHelper::ReadResultMsg(std::string json, rapidjson::Document& document, bool& success,
                                std::wstring& message) {
    success = false;
    message.clear();
    if (json.empty()) {
        message = kJsonEmpty;
        return false;
    }
    return Guarded(message, [&] {
        if (!ParseOrExplain(json, document, message)) {
            return false;
        }
        const Value* result = Member(document, "result");
        // Only the JSON literal true counts as success; 1 or "true" do not. The reader still
        // returns true when the reply reports failure.
        success = result != nullptr && result->IsBool() && result->GetBool();
        ReadWideString(document, "msg", message);
        return true;
    });
}

bool CJsonHelper::ReadResultErrorMsg(std::string json, rapidjson::Document& document, bool& success,
                                     std::wstring& message) {
    success = false;
    message.clear();
    if (json.empty()) {
        message = kJsonEmpty;
        return false;
    }
    return Guarded(message, [&] {
        if (!ParseOrExplain(json, document, message)) {
            return false;
        }
        const Value* result = Member(document, "result");
        // Comparing as a double is defined for every JSON number.
        success = result != nullptr && result->IsNumber() && result->GetDouble() == 1.0;
        // "mes" is read after "errorMsg", so when both are strings the message is "mes"; success
        // needs a result equal to 1 or 1.0, while true or "1" fail.
        ReadWideString(document, "errorMsg", message);
        ReadWideString(document, "mes", message);
        return true;
    });
}

bool CJsonHelper::ReadReMsg(std::string json, rapidjson::Document& document, bool& success,
                            std::wstring& message) {
    success = false;
    message.clear();
    if (json.empty()) {
        message = kJsonEmpty;
        return false;
    }
    return Guarded(message, [&] {
        if (!ParseOrExplain(json, document, message)) {
            return false;
        }
        std::string re;
        // re must be a string: {"re":"1"} succeeds, {"re":1} does not, and "0" or "-1" fail.
        if (ReadString(document, "re", re)) {
            std::optional<int32_t> value = LeadingInt32(re);
            success = value && *value > 0;
        }
        ReadWideString(document, "msg", message);
        return true;
    });
}

bool CJsonHelper::ReadStatusMes(std::string json, rapidjson::Document& document, bool& success,
                                std::wstring& message) {
    success = false;
    message.clear();
    if (json.empty()) {
        message = kStatusMesEmpty;
        return false;
    }
    return Guarded(message, [&] {
        if (!ParseOrExplain(json, document, message)) {
            return false;
        }
        const Value* status = Member(document, "status");
        // Only the JSON literal true counts; the message comes from "mes", not "msg".
        success = status != nullptr && status->IsBool() && status->GetBool();
        ReadWideString(document, "mes", message);
        return true;
    });
}

bool CJsonHelper::ReadLoginUserInfo(std::string json, LoginUserDetail& detail, ReplyStatus& status,
                                    std::wstring& error) {
    status = ReplyStatus{};
    error.clear();
    if (json.empty()) {
        error = kUserInfoNull;
        return false;
    }
    return Guarded(error, [&] {
        Document document;
        bool success = false;
        // Any failure of the envelope, a parse error or an exception alike, is reported as
        // kUserInfoParseFailed.
        if (!ReadResultErrorMsg(std::move(json), document, success, error)) {
            error = kUserInfoParseFailed;
            return false;
        }
        // A reply that reports failure still returns true: status.success stays false and status
        // carries the reply's message, while error is emptied.
        if (!success) {
            status.message = std::move(error);
            error.clear();
            return true;
        }
        // Past this point success is known, so a msg that is not an object is an error, not a
        // refusal.
        const Value* msg = ObjectMember(document, "msg");
        if (msg == nullptr) {
            error = kMsgNotObject;
            return false;
        }
        // The detail fields are not cleared first; members that are missing or of the wrong kind
        // keep the caller's values.
        ReadNumberOrString(*msg, "puid", detail.puid);
        ReadWideString(*msg, "name", detail.name);
        if (const Value* account = ObjectMember(*msg, "accountInfo")) {
            if (const Value* im = ObjectMember(*account, "imAccount")) {
                // A uid may be a string or an integer of any size; a fraction or other kind leaves
                // imUserId as it was.
                if (const Value* uid = Member(*im, "uid")) {
                    if (uid->IsString()) {
                        detail.imUserId = StringOf(*uid);
                    } else if (uid->IsNumber()) {
                        if (std::optional<std::string> text = IntegerText(*uid)) {
                            detail.imUserId = *text;
                        }
                    }
                }
                ReadString(*im, "password", detail.imPassword);
            }
        }
        // The reply's errorMsg or mes text, if any, is copied into status and also remains in
        // error.
        status.success = true;
        status.message = error;
        return true;
    });
}

bool CJsonHelper::ReadToken(std::string json, std::string& token, std::wstring& error) {
    token.clear();
    // The token is cleared first, so any refusal, or an accepted reply without a string _token,
    // leaves it empty.
    return ReadAcceptedReply(*this, &CJsonHelper::ReadResultMsg, std::move(json), error,
                             [&](const Value& root) { ReadString(root, "_token", token); });
}

bool CJsonHelper::ReadObjectId(std::string json, std::string& objectId, std::wstring& error) {
    objectId.clear();
    return ReadAcceptedReply(*this, &CJsonHelper::ReadResultMsg, std::move(json), error,
                             [&](const Value& root) { ReadString(root, "objectId", objectId); });
}

bool CJsonHelper::ReadDataObjectId(std::string json, std::string& objectId, std::wstring& error) {
    objectId.clear();
    return ReadAcceptedReply(*this, &CJsonHelper::ReadResultMsg, std::move(json), error,
                             [&](const Value& root) {
                                 if (const Value* data = ObjectMember(root, "data")) {
                                     ReadString(*data, "objectId", objectId);
                                 }
                             });
}

bool CJsonHelper::ReadCloudDomain(std::string json, std::string& cloudDomain, std::wstring& error) {
    cloudDomain.clear();
    return ReadAcceptedReply(*this, &CJsonHelper::ReadResultMsg, std::move(json), error,
                             [&](const Value& root) {
                                 if (const Value* data = ObjectMember(root, "data")) {
                                     ReadString(*data, "cloudDomain", cloudDomain);
                                 }
                             });
}

bool CJsonHelper::ReadMsg(std::string json, std::wstring& value, std::wstring& error) {
    value.clear();
    // The envelope reads "mes" into error, while the wanted value comes from "msg": on success
    // error can hold text too.
    return ReadAcceptedReply(*this, &CJsonHelper::ReadStatusMes, std::move(json), error,
                             [&](const Value& root) { ReadWideString(root, "msg", value); });
}

bool CJsonHelper::ReadLogUploadResult(std::string json, std::wstring& message) {
    // Only the envelope matters here: success comes from re, and message gets the reply's msg
    // text.
    return ReadAcceptedReply(*this, &CJsonHelper::ReadReMsg, std::move(json), message,
                             [](const Value&) {});
}

std::string CJsonHelper::BuildCollectResult(const std::string& collectedFaceId,
                                            const std::string& currentFaceId,
                                            int liveDetectionStatus, int collectStatus) {
    // Members appear in the order of these calls; both ids go through PageText, so a NUL cuts
    // them.
    return ResultWriter()
        .Text("collectedFaceId", collectedFaceId)
        .Text("currentFaceId", currentFaceId)
        .Number("collectStatus", collectStatus)
        .Number("LiveDetectionStatus", liveDetectionStatus)
        .Finish();
}

std::string CJsonHelper::BuildMonitorResult(const MonitorCaptureResult& result) {
    // "status" is always false: the page reads the outcome from recognizeStatus.
    return ResultWriter()
        .Number("similarity", result.similarity)
        .Number("recognizeStatus", result.recognizeStatus)
        .Bool("status", false)
        .Text("backObjectId", result.backObjectId)
        .Text("objectId", result.objectId)
        .Text("picCollectTime", result.picCollectTime)
        .Text("completeTime", result.completeTime)
        .Text("funconfig", result.funconfig)
        .Finish();
}

std::string CJsonHelper::BuildStatusResult(bool status) {
    // Written as the number 1 or 0, not as a JSON bool.
    return ResultWriter().Number("status", status ? 1 : 0).Finish();
}

std::string CJsonHelper::BuildCaptureResult(const CaptureResult& result) {
    return ResultWriter()
        .Text("objectId", result.objectId)
        .Number("captureStatus", result.captureStatus)
        .Text("backFaceId", result.backFaceId)
        .Number("backStatus", result.backStatus)
        .Text("frontFaceId", result.frontFaceId)
        .Number("frontStatus", result.frontStatus)
        .Number("collectStatus", result.collectStatus)
        .Text("funconfig", result.funconfig)
        .Finish();
}

std::string CJsonHelper::BuildSignResult(const std::string& signToken,
                                         const std::string& typeFlag) {
    // typeFlag is echoed back as the page sent it, through PageText like the token.
    return ResultWriter().Text("signToken", signToken).Text("typeFlag", typeFlag).Finish();
}
