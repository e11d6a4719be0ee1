#include "net/secret_redaction.h"

#include "foundation/ascii_case.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace qs::net {

namespace {

// A name is a secret's when it holds one of these (in any case), or is "enc", the daily request
// signature: "accessToken", "imPwd", "X-Auth-Token", "Set-Cookie", "clientSecret" ...
constexpr const char* kSecretNameParts[] = {"token",  "pwd",           "passwd", "password",
                                            "secret", "authorization", "cookie", "credential"};

bool IsSecretName(const std::string& name) {
    const std::string lower = AsciiLower(name);
    // Also as a script's member ("params.enc").
    if (lower == "enc" || (lower.size() > 4 && lower.ends_with(".enc"))) {
        return true;
    }
    return std::any_of(std::begin(kSecretNameParts), std::end(kSecretNameParts),
                       [&](const char* part) { return lower.find(part) != std::string::npos; });
}

// Characters of a parameter or header name.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int HexValue(char c) {
    return c >= '0' && c <= '9' ? c - '0'
                                : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

bool EndsQueryValue(char c) {
    return c == '&' || c == '#' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == '"' || c == '\'' || c == ']' || c == ')' || c == ',' || c == '\\';
}

// A header line's value ends with its line: a line break, an escaped one inside a JSON text
// ("\n"), the end of the text it sits in, or the "]" that closes a log field.
bool EndsHeaderValue(char c) {
    return c == '\r' || c == '\n' || c == '\\' || c == '"' || c == ']';
}

// JSON written inside a JSON text has each of its quotes escaped, and JSON inside that again:
// a quote of the first level is '"', of the second '\"', of the third '\\\"', of the k-th
// 2^(k-1) - 1 backslashes and '"'. A quote's length (1, 2, 4, 8 ...) names its level here.
// Inside a text of quote length q, an escape ("\n", "\u0070") starts with q backslashes, an
// escaped backslash is 2q of them and an escaped quote is the next level's quote; the JSON
// around the text writes its own blanks between tokens as escapes of half that length.

// The number of backslashes from pos on, counting at most limit.
size_t BackslashRun(const std::string& text, size_t pos, size_t limit = std::string::npos) {
    size_t end = pos;
    while (end < text.size() && text[end] == '\\' && end - pos < limit) {
        ++end;
    }
    return end - pos;
}

// Whether run backslashes followed by '"' close a text of quote length q: the backslashes are
// escaped backslashes of that text (2q each) and the quote's own q - 1.
bool ClosesText(size_t run, size_t q) {
    return run % (2 * q) == q - 1;
}

// Comments between a script's tokens are short; a longer one is taken for text, which bounds
// the search for its end.
constexpr size_t kLongestComment = 256;

// After the "/* */" comment that opens at pos, or npos when none does.
size_t CommentEnd(const std::string& text, size_t pos) {
    if (text.compare(pos, 2, "/*") != 0) {
        return std::string::npos;
    }
    const size_t close = std::string_view(text).substr(pos + 2, kLongestComment).find("*/");
    return close == std::string_view::npos ? close : pos + 2 + close + 2;
}

// Past the blanks between JSON tokens at pos, for JSON whose quotes are q long, and past the
// "/* */" comments that a script may write there.
size_t SkipJsonSpace(const std::string& text, size_t pos, size_t q) {
    const size_t n = text.size();
    while (pos < n) {
        const char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++pos;
            continue;
        }
        if (const size_t commentEnd = CommentEnd(text, pos); commentEnd != std::string::npos) {
            pos = commentEnd;
            continue;
        }
        if (q > 1 && c == '\\') {
            const size_t run = BackslashRun(text, pos, q);
            const size_t next = pos + run;
            if (run == q / 2 && next < n &&
                (text[next] == 'n' || text[next] == 'r' || text[next] == 't')) {
                pos = next + 1;
                continue;
            }
        }
        break;
    }
    return pos;
}

// Reads the member name whose opening quote (q long) ends at pos, undoing its escapes, up to
// its closing quote. Returns where that closing quote starts, or npos when no plain name closes
// there (the name is then no secret's).
size_t ReadMemberName(const std::string& text, size_t pos, size_t q, std::string& name) {
    constexpr size_t kLongestName = 256;
    const size_t n = text.size();
    const size_t start = pos;
    while (pos < n && pos - start < kLongestName) {
        const char c = text[pos];
        if (c == '"' && q == 1) {
            return name.empty() ? std::string::npos : pos;
        }
        if (c != '\\') {
            if (static_cast<unsigned char>(c) < 0x20 || c == '"') {
                return std::string::npos;
            }
            name += c;
            ++pos;
            continue;
        }
        const size_t run = BackslashRun(text, pos, 2 * q);
        const size_t next = pos + run;
        if (next >= n) {
            return std::string::npos;
        }
        if (text[next] == '"' && run == q - 1) {
            return name.empty() ? std::string::npos : pos;
        }
        if (run == 2 * q) {
            name += '\\';
            pos = next;
        } else if (run == 2 * q - 1 && text[next] == '"') {
            name += '"';
            pos = next + 1;
        } else if (run == q && text[next] == 'u' && next + 4 < n && IsHexDigit(text[next + 1]) &&
                   IsHexDigit(text[next + 2]) && IsHexDigit(text[next + 3]) &&
                   IsHexDigit(text[next + 4])) {
            int code = 0;
            for (size_t k = next + 1; k <= next + 4; ++k) {
                code = code * 16 + HexValue(text[k]);
            }
            // The secrets' names are ASCII; any other character only has to stay one.
            name += code < 0x80 ? static_cast<char>(code) : '?';
            pos = next + 5;
        } else if (run == q && std::string_view("/bfnrt").find(text[next]) != std::string::npos) {
            name += text[next] == '/' ? '/' : ' ';
            pos = next + 1;
        } else {
            return std::string::npos;
        }
    }
    return std::string::npos;
}

// Where a JSON value that starts at pos ends, its quotes being q long: after a text's closing
// quote, after the bracket that closes an object or a list, or before the mark that ends a
// number, true, false or null. A value cut off ends with the text.
size_t JsonValueEnd(const std::string& text, size_t pos, size_t q) {
    const size_t n = text.size();
    if (pos >= n) {
        return n;
    }
    const bool opensText =
        BackslashRun(text, pos, q) == q - 1 && pos + q - 1 < n && text[pos + q - 1] == '"';
    if (opensText || text[pos] == '{' || text[pos] == '[') {
        // In a text everything but its closing quote is content; in an object or a list the
        // quotes of this level open and close its texts, and brackets outside them nest.
        int depth = 0;
        bool inText = false;
        size_t i = pos;
        while (i < n) {
            if (text[i] == '\\' || text[i] == '"') {
                const size_t run = BackslashRun(text, i);
                const size_t next = i + run;
                if (next < n && text[next] == '"') {
                    if (ClosesText(run, q)) {
                        inText = !inText;
                        if (opensText && !inText) {
                            return next + 1;
                        }
                    }
                    i = next + 1;
                } else {
                    i = next;
                }
                continue;
            }
            if (!opensText && !inText) {
                if (text[i] == '{' || text[i] == '[') {
                    ++depth;
                } else if ((text[i] == '}' || text[i] == ']') && --depth == 0) {
                    return i + 1;
                }
            }
            ++i;
        }
        return n;
    }
    size_t i = pos;
    while (i < n && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != '\\' &&
           std::isspace(static_cast<unsigned char>(text[i])) == 0) {
        ++i;
    }
    return i;
}

// A character written as a percent escape ("%3D", or escaped again as "%253D") or as a script
// escape ("\u003d", which JSON writers use for "=" and "&", at any depth of JSON text).
// depth counts the percent encodings around the first.
struct EncodedChar {
    char c = 0;
    size_t end = 0;
    size_t depth = 0;
    bool percent = false;
};

std::optional<EncodedChar> EncodedCharAt(const std::string& text, size_t pos) {
    const size_t n = text.size();
    EncodedChar encoded;
    if (text[pos] == '%') {
        size_t hex = pos + 1;
        while (hex + 3 < n && text.compare(hex, 2, "25") == 0 && IsHexDigit(text[hex + 2]) &&
               IsHexDigit(text[hex + 3])) {
            hex += 2;
            ++encoded.depth;
        }
        if (hex + 1 >= n || !IsHexDigit(text[hex]) || !IsHexDigit(text[hex + 1])) {
            return std::nullopt;
        }
        encoded.c = static_cast<char>(HexValue(text[hex]) * 16 + HexValue(text[hex + 1]));
        encoded.end = hex + 2;
        encoded.percent = true;
        return encoded;
    }
    const size_t u = pos + BackslashRun(text, pos);
    if (u == pos || u + 4 >= n || text[u] != 'u' || !IsHexDigit(text[u + 1]) ||
        !IsHexDigit(text[u + 2]) || !IsHexDigit(text[u + 3]) || !IsHexDigit(text[u + 4])) {
        return std::nullopt;
    }
    int code = 0;
    for (size_t k = u + 1; k <= u + 4; ++k) {
        code = code * 16 + HexValue(text[k]);
    }
    // The secrets' names are ASCII; any other character only has to stay one that no name holds.
    encoded.c = code < 0x80 ? static_cast<char>(code) : '\x7f';
    encoded.end = u + 5;
    return encoded;
}

// After the blank, line break or "/* */" comment between a script's tokens at pos, or npos.
// Blanks and line breaks may be escaped, as in a JSON text ("\t", "\n", "\\n" one level
// deeper) or in an address ("%20"). lines: line breaks count too.
size_t ScriptSpaceEnd(const std::string& text, size_t pos, bool lines) {
    const char c = text[pos];
    if (c == ' ' || c == '\t' || (lines && (c == '\r' || c == '\n'))) {
        return pos + 1;
    }
    if (c == '%') {
        const std::optional<EncodedChar> encoded = EncodedCharAt(text, pos);
        if (encoded && (encoded->c == ' ' || encoded->c == '\t')) {
            return encoded->end;
        }
    }
    if (c == '\\') {
        const size_t next = pos + BackslashRun(text, pos);
        if (next < text.size() &&
            (text[next] == 't' || (lines && (text[next] == 'n' || text[next] == 'r')))) {
            return next + 1;
        }
    }
    return CommentEnd(text, pos);
}

// Past the blanks and comments between a script's tokens at pos, and past line breaks too when
// lines is set.
size_t SkipScriptSpace(const std::string& text, size_t pos, bool lines) {
    while (pos < text.size()) {
        const size_t end = ScriptSpaceEnd(text, pos, lines);
        if (end == std::string::npos) {
            break;
        }
        pos = end;
    }
    return pos;
}

// After the line break at pos ("\r\n" or "\n", raw or escaped), or pos when none stands there.
size_t LineBreakEnd(const std::string& text, size_t pos) {
    const size_t n = text.size();
    const auto past = [&](size_t at, char raw, char escaped) {
        if (at < n && text[at] == raw) {
            return at + 1;
        }
        const size_t next = at < n && text[at] == '\\' ? at + BackslashRun(text, at) : at;
        return next < n && next != at && text[next] == escaped ? next + 1 : at;
    };
    const size_t afterReturn = past(pos, '\r', 'r');
    const size_t afterNewline = past(afterReturn, '\n', 'n');
    return afterNewline != afterReturn ? afterNewline : pos;
}

// What stands before a name, past blanks, line breaks and comments: its character ('\0' at the
// start of the text) and whether a line break was among them.
struct Opener {
    char c = '\0';
    bool afterLineBreak = false;
};

Opener OpenerBefore(const std::string& text, size_t pos) {
    Opener opener;
    while (pos > 0) {
        const char c = text[pos - 1];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            opener.afterLineBreak = opener.afterLineBreak || c == '\r' || c == '\n';
            --pos;
            continue;
        }
        if ((c == 'n' || c == 'r' || c == 't') && pos >= 2 && text[pos - 2] == '\\') {
            opener.afterLineBreak = opener.afterLineBreak || c != 't';
            --pos;
            while (pos > 0 && text[pos - 1] == '\\') {
                --pos;
            }
            continue;
        }
        if (pos < 4 || text.compare(pos - 2, 2, "*/") != 0) {
            break;
        }
        const size_t from = pos - 2 > kLongestComment + 2 ? pos - 2 - kLongestComment - 2 : 0;
        const size_t open = std::string_view(text).substr(from, pos - 2 - from).rfind("/*");
        if (open == std::string_view::npos) {
            break;
        }
        pos = from + open;
    }
    opener.c = pos == 0 ? '\0' : text[pos - 1];
    return opener;
}

// How far the search for the end of a value that opens after a secret's name goes. Where the
// quote or bracket surely opens the value, to the end of the text: a value that nothing closes
// was cut off and goes whole. Elsewhere only to the end of the line, and for a bracket only
// for a log field's length, since it may be a word of the line; this also keeps a line full of
// such words from being searched again and again.
enum class Search { kText, kLine };

constexpr size_t kLongestLineValue = 1024;

bool StopsSearch(char c, Search search) {
    return search == Search::kLine && (c == '\r' || c == '\n');
}

// Where a script's text in single quotes that opens at pos ends: after its closing quote, or
// npos when none closes it. The level of JSON around it is unknown, so a quote after any
// backslash is taken as escaped: at worst a little more is hidden.
size_t SingleQuotedEnd(const std::string& text, size_t pos, Search search) {
    for (size_t i = pos + 1; i < text.size() && !StopsSearch(text[i], search); ++i) {
        if (text[i] == '\'' && text[i - 1] != '\\') {
            return i + 1;
        }
    }
    return std::string::npos;
}

// Where a JSON text whose quotes are q long and which opens at pos ends: after its closing
// quote, or npos when none closes it.
size_t DoubleQuotedEnd(const std::string& text, size_t pos, size_t q, Search search) {
    const size_t n = text.size();
    size_t i = pos + q;
    while (i < n && !StopsSearch(text[i], search)) {
        if (text[i] != '\\' && text[i] != '"') {
            ++i;
            continue;
        }
        const size_t next = i + BackslashRun(text, i);
        if (next < n && text[next] == '"') {
            if (ClosesText(next - i, q)) {
                return next + 1;
            }
            i = next + 1;
        } else {
            i = next;
        }
    }
    return std::string::npos;
}

// Where an object or a list written by a script ({...}, [...]) that opens at pos ends: after the
// bracket that closes it, or npos when none does. Texts in either quote are skipped whole, so
// that a bracket inside one does not count; the JSON level of the double quotes is that of the
// first. A quote that no other closes is no text, and a bracket that closes no open one of its
// kind is no bracket: a log field ("token:[a}b]") may hold either alone.
size_t BracketedValueEnd(const std::string& text, size_t pos, Search search) {
    const size_t n =
        search == Search::kLine ? std::min(text.size(), pos + kLongestLineValue) : text.size();
    size_t q = 1;
    const size_t firstQuote = text.find('"', pos);
    if (firstQuote != std::string::npos && firstQuote < n) {
        size_t run = 0;
        while (firstQuote - run > pos + 1 && text[firstQuote - run - 1] == '\\') {
            ++run;
        }
        q = ((run + 1) & run) == 0 ? run + 1 : 1;
    }
    std::string closers;
    size_t i = pos;
    while (i < n && !StopsSearch(text[i], search)) {
        const char c = text[i];
        if (c == '\\' || c == '"') {
            const size_t next = i + BackslashRun(text, i);
            if (next < n && text[next] == '"' && ClosesText(next - i, q)) {
                const size_t end = DoubleQuotedEnd(text, next + 1 - q, q, search);
                i = end != std::string::npos ? end : next + 1;
            } else {
                i = next < n && text[next] == '"' ? next + 1 : next;
            }
            continue;
        }
        if (c == '\'') {
            const size_t end = SingleQuotedEnd(text, i, search);
            i = end != std::string::npos ? end : i + 1;
            continue;
        }
        if (c == '{' || c == '[') {
            closers += c == '{' ? '}' : ']';
        } else if (!closers.empty() && c == closers.back()) {
            closers.pop_back();
            if (closers.empty()) {
                return i + 1;
            }
        }
        ++i;
    }
    return std::string::npos;
}

// A value that opens after a secret's name and separator: a text in quotes of any kind or
// level, an object or a list. mark is the quote that keeps the hidden value a text of the same
// kind (empty for an object or a list).
struct OpenedValue {
    enum class Kind { kNone, kText, kObject, kList };
    Kind kind = Kind::kNone;
    // After the value; the end of the text when nothing closes it.
    size_t end = 0;
    bool closed = false;
    // The "text" is rather the end of a JSON text around the name and the start of the next
    // ({"msg":"bad token:","password":"p"}): it holds only the punctuation and blanks between
    // two members, and taking it would leave the next name unseen.
    bool closesTextAround = false;
    std::string mark;
};

OpenedValue OpenedValueAt(const std::string& text, size_t pos, Search search) {
    const size_t n = text.size();
    OpenedValue value;
    if (pos >= n) {
        return value;
    }
    size_t end = std::string::npos;
    size_t q = 0;
    if (text[pos] == '{' || text[pos] == '[') {
        value.kind = text[pos] == '{' ? OpenedValue::Kind::kObject : OpenedValue::Kind::kList;
        end = BracketedValueEnd(text, pos, search);
    } else if (text[pos] == '\'') {
        value.kind = OpenedValue::Kind::kText;
        value.mark.assign(1, '\'');
        q = 1;
        end = SingleQuotedEnd(text, pos, search);
    } else {
        // A quote of any level (JSON inside a text escapes it): 2^k - 1 backslashes and '"'.
        const size_t run = BackslashRun(text, pos);
        if (pos + run >= n || text[pos + run] != '"' || ((run + 1) & run) != 0) {
            return value;
        }
        value.kind = OpenedValue::Kind::kText;
        q = run + 1;
        value.mark = text.substr(pos, q);
        end = DoubleQuotedEnd(text, pos, q, search);
    }
    value.closed = end != std::string::npos;
    value.end = value.closed ? end : n;
    if (value.kind == OpenedValue::Kind::kText && value.closed) {
        size_t k = pos + q;
        while (k < end - q) {
            const size_t blank = ScriptSpaceEnd(text, k, true);
            if (blank != std::string::npos) {
                k = blank;
            } else if (std::string_view(",:{}[]").find(text[k]) != std::string_view::npos) {
                ++k;
            } else {
                break;
            }
        }
        value.closesTextAround = k >= end - q;
    }
    return value;
}

// How a value that opens with no quote or bracket ends.
enum class BareValue { kHeaderLine, kParameter };

// Appends the text from `from`, just after a secret's separator, to out with the value hidden,
// and returns where the scan goes on. lines: line breaks may stand before the value (a script's
// member or assignment). opens: a quote or bracket after the separator surely opens the value
// (where the name starts a member, a text, a line or a parameter, or is assigned to with
// blanks), so one that nothing closes was cut off and the rest of the text goes; elsewhere it
// may be the quote that closes a text around the name ({"msg":"bad token:"}), and only a value
// closed on its line counts.
size_t HideValue(const std::string& text, size_t from, BareValue bare, bool lines, bool opens,
                 std::string& out) {
    const size_t n = text.size();
    const size_t open = SkipScriptSpace(text, from, lines);
    const OpenedValue opened = OpenedValueAt(text, open, opens ? Search::kText : Search::kLine);
    // A header's or a log field's value that only starts with a quoted word ("'a'b c") goes
    // up to the end of its line like any other.
    const bool runsOn = bare == BareValue::kHeaderLine && opened.closed && opened.end < n &&
                        opened.kind == OpenedValue::Kind::kText && IsNameChar(text[opened.end]);
    if (opened.kind != OpenedValue::Kind::kNone && !opened.closesTextAround && !runsOn &&
        (opened.closed || opens)) {
        out.append(text, from, open - from);
        out += opened.mark + "***" + opened.mark;
        // A list keeps its closing bracket, as a log field does ("tokens:[3]" becomes
        // "tokens:***]").
        return opened.kind == OpenedValue::Kind::kList && opened.closed ? opened.end - 1
                                                                        : opened.end;
    }
    size_t value = from;
    while (value < n && (text[value] == ' ' || text[value] == '\t')) {
        ++value;
    }
    if (bare == BareValue::kHeaderLine) {
        // A value folded onto the next line, which starts with a blank.
        const size_t lineEnd = LineBreakEnd(text, value);
        if (lineEnd != value && lineEnd < n && (text[lineEnd] == ' ' || text[lineEnd] == '\t')) {
            value = lineEnd;
            while (value < n && (text[value] == ' ' || text[value] == '\t')) {
                ++value;
            }
        }
    }
    size_t end = value;
    while (end < n) {
        // A parameter in quotes inside a header's value ("Set-Cookie: a=b; token="t"",
        // "Authorization: Digest response="r"") goes with the line.
        if (bare == BareValue::kHeaderLine && end > value && text[end - 1] == '=') {
            const OpenedValue inner = OpenedValueAt(text, end, Search::kLine);
            if (inner.kind == OpenedValue::Kind::kText && inner.closed && !inner.closesTextAround) {
                end = inner.end;
                continue;
            }
        }
        if (bare == BareValue::kHeaderLine ? EndsHeaderValue(text[end])
                                           : EndsQueryValue(text[end])) {
            break;
        }
        ++end;
    }
    out.append(text, from, value - from);
    out += "***";
    return end;
}

// Where a value is assigned to a member named in brackets (obj["token"] = "t") when its
// name's closing quote ends before pos: after the "=", or npos.
size_t BracketAssignment(const std::string& text, size_t pos) {
    if (pos >= text.size() || text[pos] != ']') {
        return std::string::npos;
    }
    const size_t sign = SkipScriptSpace(text, pos + 1, false);
    const bool assigns = sign + 1 < text.size() && text[sign] == '=' && text[sign + 1] != '=' &&
                         text[sign + 1] != '>';
    return assigns ? sign + 1 : std::string::npos;
}

// The value of a secret whose separator is escaped: a parameter inside an escaped address
// ("next=%2Fx%3Ftoken%3Dt%26fid%3D5"), a JSON member inside an escaped parameter
// ("data=%7B%22token%22%3A%22t%22%7D") or a parameter in a JSON text whose "=" the JSON
// writer escaped ("token\u003dt"). Appends the text from nameEnd on with the value hidden and
// returns where the scan goes on, or npos when no escaped separator follows the name.
size_t HideEscapedValue(const std::string& text, size_t nameEnd, std::string& out) {
    const size_t n = text.size();
    const auto escapedAt = [&](size_t pos) {
        return pos < n && (text[pos] == '%' || text[pos] == '\\') ? EncodedCharAt(text, pos)
                                                                  : std::nullopt;
    };
    std::optional<EncodedChar> separator = escapedAt(nameEnd);
    bool member = false;
    if (separator && separator->percent && (separator->c == '"' || separator->c == '\'')) {
        // The closing quote of a member's name, then its colon.
        const std::optional<EncodedChar> colon =
            escapedAt(SkipScriptSpace(text, separator->end, false));
        member = colon && colon->c == ':' && colon->depth == separator->depth;
        separator = colon;
    } else {
        separator = escapedAt(SkipScriptSpace(text, nameEnd, false));
    }
    if (!separator || (separator->c != '=' && !member)) {
        return std::string::npos;
    }
    const size_t valueStart = SkipScriptSpace(text, separator->end, false);
    // A value in quotes or brackets that are not escaped goes whole, as after a plain "=".
    if (!member &&
        OpenedValueAt(text, valueStart, Search::kLine).kind != OpenedValue::Kind::kNone) {
        out.append(text, nameEnd, valueStart - nameEnd);
        return HideValue(text, valueStart, BareValue::kParameter, false, false, out);
    }
    size_t value = valueStart;
    std::string mark;
    bool bracketed = false;
    const std::optional<EncodedChar> first = separator->percent ? escapedAt(value) : std::nullopt;
    if (first && first->depth == separator->depth) {
        if (first->c == '"' || first->c == '\'') {
            mark = text.substr(value, first->end - value);
            value = first->end;
        }
        bracketed = first->c == '{' || first->c == '[';
    }
    // A value ends where the parameter around it ends, at a separator of an outer encoding, or
    // at its closing quote; one without quotes also at a separator of its own encoding: a
    // parameter's ("&"), or for a member's number, true or null its JSON's comma or bracket.
    // A member's object or list goes up to the end of the parameter around it.
    const auto endsValue = [&](const EncodedChar& c) {
        if (c.depth != separator->depth || !mark.empty()) {
            return c.depth < separator->depth && EndsQueryValue(c.c);
        }
        return member ? !bracketed && std::string_view(",}]").find(c.c) != std::string_view::npos
                      : EndsQueryValue(c.c);
    };
    size_t end = value;
    while (end < n && !EndsQueryValue(text[end])) {
        if (!mark.empty() && text.compare(end, mark.size(), mark) == 0) {
            end += mark.size();
            break;
        }
        const std::optional<EncodedChar> c = text[end] == '%' ? escapedAt(end) : std::nullopt;
        if (c && separator->percent && endsValue(*c)) {
            break;
        }
        ++end;
    }
    out.append(text, nameEnd, valueStart - nameEnd);
    out += mark + "***" + mark;
    return end;
}

// The parameter or header name from pos on, its "%XX" and "\uXXXX" escapes undone; end gets
// where it ends. An escape of a character that no name holds ("%3D", "\u0026") ends it.
std::string ReadParameterName(const std::string& text, size_t pos, size_t& end) {
    std::string name;
    end = pos;
    while (end < text.size()) {
        if (IsNameChar(text[end])) {
            name += text[end++];
            continue;
        }
        const std::optional<EncodedChar> encoded =
            text[end] == '%' || text[end] == '\\' ? EncodedCharAt(text, end) : std::nullopt;
        if (!encoded || !IsNameChar(encoded->c)) {
            break;
        }
        name += encoded->c;
        end = encoded->end;
    }
    return name;
}

// Reads a name in single quotes whose opening quote is at pos, undoing its escapes, up to its
// closing quote. Returns where that quote is, or npos when no plain name closes there.
size_t ReadSingleQuotedName(const std::string& text, size_t pos, std::string& name) {
    constexpr size_t kLongestName = 256;
    const size_t n = text.size();
    size_t i = pos + 1;
    while (i < n && i - pos <= kLongestName) {
        const char c = text[i];
        if (c == '\'') {
            return name.empty() ? std::string::npos : i;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            return std::string::npos;
        }
        if (c == '\\') {
            if (const std::optional<EncodedChar> encoded = EncodedCharAt(text, i)) {
                name += encoded->c;
                i = encoded->end;
                continue;
            }
            // Another escape stands for its character, whatever the level of JSON around it.
            i += BackslashRun(text, i);
            if (i < n) {
                name += text[i++];
            }
            continue;
        }
        name += c;
        ++i;
    }
    return std::string::npos;
}

} // namespace

std::string RedactSecrets(const std::string& text) {
    const size_t n = text.size();
    std::string out;
    out.reserve(n);
    // Where a name may start although a name character stands before it: after an escaped
    // separator ("%3Ftoken=", "\u0026token=").
    size_t nameMayStart = 0;
    size_t i = 0;
    while (i < n) {
        std::optional<EncodedChar> encoded;
        if (text[i] == '%' || text[i] == '\\') {
            encoded = EncodedCharAt(text, i);
            if (encoded && !IsNameChar(encoded->c)) {
                out.append(text, i, encoded->end - i);
                i = encoded->end;
                nameMayStart = i;
                continue;
            }
        }
        // A JSON member whose name is a secret's: the whole value goes, whatever its kind.
        if (text[i] == '"' || (text[i] == '\\' && !encoded)) {
            const size_t run = BackslashRun(text, i);
            if (i + run >= n || text[i + run] != '"') {
                out.append(text, i, run);
                i += run;
                continue;
            }
            // The quote's level is the lowest one the backslashes fit; those before its own are
            // escaped backslashes of the text around it.
            const size_t q = (run + 1) & ~run;
            const size_t quote = i + run + 1 - q;
            out.append(text, i, quote - i);
            std::string name;
            const size_t nameEnd = ReadMemberName(text, quote + q, q, name);
            if (nameEnd != std::string::npos && IsSecretName(name)) {
                const size_t colon = SkipJsonSpace(text, nameEnd + q, q);
                if (colon < n && text[colon] == ':') {
                    const size_t value = SkipJsonSpace(text, colon + 1, q);
                    const std::string quoteText = text.substr(quote, q);
                    out.append(text, quote, value - quote);
                    out += quoteText + "***" + quoteText;
                    i = JsonValueEnd(text, value, q);
                    continue;
                }
                const size_t assigned = BracketAssignment(text, nameEnd + q);
                if (assigned != std::string::npos) {
                    out.append(text, quote, assigned - quote);
                    i = HideValue(text, assigned, BareValue::kParameter, false, true, out);
                    continue;
                }
            }
            out.append(text, quote, q);
            i = quote + q;
            continue;
        }
        // A script's member whose name is in single quotes ({'token':'t'}, obj['token'] = 't'):
        // its whole value goes, of any kind.
        if (text[i] == '\'') {
            std::string name;
            const size_t close = ReadSingleQuotedName(text, i, name);
            if (close != std::string::npos && IsSecretName(name)) {
                const size_t colon = SkipScriptSpace(text, close + 1, true);
                if (colon < n && text[colon] == ':' && text.compare(colon, 2, "::") != 0) {
                    const size_t value = SkipScriptSpace(text, colon + 1, true);
                    const OpenedValue opened = OpenedValueAt(text, value, Search::kText);
                    const size_t end = opened.kind == OpenedValue::Kind::kNone
                                           ? JsonValueEnd(text, value, 1)
                                           : opened.end;
                    if (!opened.closesTextAround && end > value) {
                        out.append(text, i, value - i);
                        out += opened.mark + "***" + opened.mark;
                        i = end;
                        continue;
                    }
                }
                const size_t assigned = BracketAssignment(text, close + 1);
                if (assigned != std::string::npos) {
                    out.append(text, i, assigned - i);
                    i = HideValue(text, assigned, BareValue::kParameter, false, true, out);
                    continue;
                }
            }
            out += text[i++];
            continue;
        }
        // A parameter ("access_token=..."), a header line ("Set-Cookie: ..."), a script's member
        // without quotes ({token:"t"}) or an assignment (token = "t") of a secret.
        if ((IsNameChar(text[i]) || encoded) && (i == nameMayStart || !IsNameChar(text[i - 1]))) {
            size_t nameEnd = i;
            const std::string name = ReadParameterName(text, i, nameEnd);
            out.append(text, i, nameEnd - i);
            // "Name::" is a C++ scope in a log line ("CCookieVisitor::Visit"), no header.
            if (!IsSecretName(name) || text.compare(nameEnd, 2, "::") == 0) {
                i = nameEnd;
                continue;
            }
            // Blanks and comments may stand before the colon where a script's member starts or
            // at the start of a text or a line; elsewhere "name:" is a header or a log field
            // only when written tight, so that words of a message ("bad token : ...") stay.
            const Opener opener = OpenerBefore(text, i);
            const bool member = opener.c == '{' || opener.c == ',';
            const bool lineStart = opener.c == '\0' || opener.c == '[' || opener.afterLineBreak;
            const bool textStart = opener.c == '"' || opener.c == '\'';
            const size_t separator = SkipScriptSpace(text, nameEnd, true);
            const bool tight = separator == nameEnd;
            const char sign = separator < n ? text[separator] : '\0';
            const bool header = sign == ':' && (tight || member || lineStart || textStart);
            // An assignment with blanks is no comparison ("token == x") and no arrow function;
            // a script may break its line before the "=".
            const bool assignment =
                sign == '=' && (tight || (separator + 1 < n && text[separator + 1] != '=' &&
                                          text[separator + 1] != '>'));
            if (header || assignment) {
                const bool parameter = assignment && (opener.c == '?' || opener.c == '&');
                out.append(text, nameEnd, separator + 1 - nameEnd);
                i = HideValue(
                    text, separator + 1, header ? BareValue::kHeaderLine : BareValue::kParameter,
                    member || assignment, member || lineStart || parameter || !tight, out);
                continue;
            }
            const size_t escapedEnd = HideEscapedValue(text, nameEnd, out);
            i = escapedEnd != std::string::npos ? escapedEnd : nameEnd;
            continue;
        }
        out += text[i++];
    }
    return out;
}

} // namespace qs::net
