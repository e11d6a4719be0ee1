/*
 * Reads and writes INI-style settings files in the manner of the Windows profile calls. Each call
 * loads the whole file into lines that keep their own line endings and classifies each line as a
 * section header, a key=value entry or other text. Writes edit that line list and save it back as
 * one whole-file replacement, so untouched lines, comments and a leading byte order mark are kept.
 * Names match case-insensitively for ASCII letters, and only the first matching header and the
 * first matching key within it count. Writers hold one process-wide mutex from load to save;
 * readers take no lock.
 */
#include "platform/win/profile_file.h"

#include "platform/files/replace_file.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win/code_page.h"

namespace qs::win {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Read-modify-write of settings files is serialised for the whole process.
std::mutex& WriteLock() {
    // Allocated once and never deleted, so the mutex is not destroyed while other static objects
    // may still write settings at exit.
    static auto* lock = new std::mutex;
    return *lock;
}

// Strips only spaces and tabs; text that is all blanks yields an empty view, and "  a b\t" yields
// "a b".
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Folds only ASCII A-Z, so "Main" matches "MAIN", but any other bytes must be identical.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y) {
            return false;
        }
    }
    return true;
}

// One line of the file with its own line end, so that lines we do not touch
// are written back exactly as they were read.
struct ProfileLine {
    std::string raw;
    // Drops one trailing "\n" and then one "\r", so "x\r\n" and "x\n" both give "x". The last line
    // of a file may have no ending at all.
    std::string_view Content() const {
        std::string_view view(raw);
        if (!view.empty() && view.back() == '\n')
            view.remove_suffix(1);
        if (!view.empty() && view.back() == '\r')
            view.remove_suffix(1);
        return view;
    }
};

enum class LineKind { Other, Section, Entry };

struct LineInfo {
    LineKind kind = LineKind::Other;
    std::string_view name;
    std::string_view value;
};

// Blank lines and lines starting with ';' are Other. A header takes the text after '[' up to the
// first ']', or to the line end when there is none, so "[ Main ] tail" and "[Main" both name
// "Main". An entry splits at the first '=', so "a = b=c" gives name "a" and value "b=c". The
// returned views point into content, so they are valid only while that text lives.
LineInfo Classify(std::string_view content) {
    LineInfo info;
    const std::string_view trimmed = Trim(content);
    if (trimmed.empty() || trimmed.front() == ';') {
        return info;
    }
    if (trimmed.front() == '[') {
        std::string_view name = trimmed.substr(1);
        const size_t close = name.find(']');
        if (close != std::string_view::npos) {
            name = name.substr(0, close);
        }
        info.kind = LineKind::Section;
        info.name = Trim(name);
        return info;
    }
    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
        return info;
    }
    info.kind = LineKind::Entry;
    info.name = Trim(trimmed.substr(0, equals));
    info.value = Trim(trimmed.substr(equals + 1));
    return info;
}

struct ProfileFile {
    bool exists = false;
    bool byteOrderMark = false;
    std::vector<ProfileLine> lines;

    // Copies the ending of the first line that has one. A file with no terminated line (empty, or
    // one line without an ending) gets "\r\n".
    std::string LineEnd() const {
        for (const ProfileLine& line : lines) {
            if (line.raw.size() >= 2 && line.raw.compare(line.raw.size() - 2, 2, "\r\n") == 0) {
                return "\r\n";
            }
            if (!line.raw.empty() && line.raw.back() == '\n') {
                return "\n";
            }
        }
        return "\r\n";
    }

    // Index of the first header of the section, if any.
    std::optional<size_t> FindSection(std::string_view section) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            const LineInfo info = Classify(lines[i].Content());
            if (info.kind == LineKind::Section && SameName(info.name, section)) {
                return i;
            }
        }
        return std::nullopt;
    }

    // One past the last line of the section that starts at header.
    size_t SectionEnd(size_t header) const {
        size_t i = header + 1;
        while (i < lines.size() && Classify(lines[i].Content()).kind != LineKind::Section) {
            ++i;
        }
        return i;
    }

    // Searches only the section that starts at header; duplicate keys after the first are ignored.
    std::optional<size_t> FindKey(size_t header, std::string_view key) const {
        const size_t end = SectionEnd(header);
        for (size_t i = header + 1; i < end; ++i) {
            const LineInfo info = Classify(lines[i].Content());
            if (info.kind == LineKind::Entry && SameName(info.name, key)) {
                return i;
            }
        }
        return std::nullopt;
    }
};

ProfileFile Load(const std::string& path) {
    ProfileFile file;
    // A file that cannot be opened reads as empty with exists false, so reads fall back to
    // defaults and writes build the file from nothing.
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        return file;
    }
    file.exists = true;
    std::string bytes;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), stream)) > 0) {
        bytes.append(chunk, got);
    }
    std::fclose(stream);
    std::string_view view(bytes);
    if (view.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        file.byteOrderMark = true;
        view.remove_prefix(kByteOrderMark.size());
    }
    // Splits after each '\n' and keeps it in the line. A final line without '\n' keeps no ending,
    // and a lone '\r' does not end a line.
    while (!view.empty()) {
        const size_t end = view.find('\n');
        const size_t length = end == std::string_view::npos ? view.size() : end + 1;
        file.lines.push_back(ProfileLine{std::string(view.substr(0, length))});
        view.remove_prefix(length);
    }
    return file;
}

bool Save(const ProfileFile& file, const std::string& path) {
    std::string bytes;
    if (file.byteOrderMark) {
        bytes.append(kByteOrderMark);
    }
    for (const ProfileLine& line : file.lines) {
        bytes.append(line.raw);
    }
    std::string error;
    // Keeps the mode of an existing file; the error text is dropped and only success is reported.
    return qs::files::ReplaceFileContents(path, bytes, error,
                                          {.keepExistingMode = true, .mode = std::nullopt});
}

std::string ReadValue(const std::string& section, const std::string& key,
                      const std::string& defaultValue, const std::string& path) {
    const ProfileFile file = Load(path);
    const std::optional<size_t> header = file.FindSection(section);
    if (!header) {
        return defaultValue;
    }
    const std::optional<size_t> line = file.FindKey(*header, key);
    if (!line) {
        return defaultValue;
    }
    std::string_view value = Classify(file.lines[*line].Content()).value;
    // Removes one outer pair of matching quotes, so "\"a b\"" gives a b, while a value such as 'a"
    // is kept unchanged.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// Cuts a UTF-8 text to at most maxBytes bytes without splitting a character.
std::string CutBytes(std::string text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    size_t cut = maxBytes;
    // Steps back past UTF-8 continuation bytes (10xxxxxx) so the cut falls before a lead byte. For
    // "aé" (3 bytes) and maxBytes 2, text[2] is a continuation byte, so cut becomes 1 and the
    // result is "a".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    text.resize(cut);
    return text;
}

} // namespace

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t bufferChars,
                             const std::string& path) {
    // bufferChars counts a terminator, so at most bufferChars - 1 bytes are kept; a buffer of 0 or
    // 1 yields an empty text.
    if (bufferChars == 0) {
        return {};
    }
    return CutBytes(ReadValue(section, key, defaultValue, path), bufferChars - 1);
}

std::wstring GetProfileString(const std::wstring& section, const std::wstring& key,
                              const std::wstring& defaultValue, size_t bufferChars,
                              const std::wstring& path) {
    if (bufferChars == 0) {
        return {};
    }
    std::wstring value =
        MultiByteToWide(ReadValue(WideToMultiByte(section), WideToMultiByte(key),
                                  WideToMultiByte(defaultValue), WideToMultiByte(path)));
    // This overload cuts in wide characters after conversion, not in bytes.
    if (value.size() > bufferChars - 1) {
        value.resize(bufferChars - 1);
    }
    return value;
}

int GetProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                  const std::wstring& path) {
    // The empty default makes a missing key and an empty value both fall back to defaultValue.
    const std::string value =
        ReadValue(WideToMultiByte(section), WideToMultiByte(key), {}, WideToMultiByte(path));
    std::string_view digits = Trim(value);
    if (digits.empty()) {
        return defaultValue;
    }
    bool negative = false;
    if (digits.front() == '-' || digits.front() == '+') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Like the Windows reader, the number wraps rather than saturates.
    unsigned int result = 0;
    // Reading stops at the first non-digit, so "12px" gives 12 and "abc" gives 0 rather than the
    // default. Unsigned arithmetic wraps, so "4294967297" gives 1.
    for (char c : digits) {
        if (c < '0' || c > '9') {
            break;
        }
        result = result * 10u + static_cast<unsigned int>(c - '0');
    }
    if (negative) {
        // Negates in unsigned form to avoid signed overflow: "-5" gives 0u - 5, which converts
        // back to -5.
        result = 0u - result;
    }
    return static_cast<int>(result);
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path) {
    // A line break in a name or value would add lines of its own to the file.
    for (const std::string* text : {&section, &key, &value}) {
        if (text->find_first_of("\r\n") != std::string::npos) {
            return false;
        }
    }
    // A key holding '=' would split at a different place when read back, and a ']' in a section
    // name would end the header early.
    if (Trim(section).empty() || Trim(key).empty() || key.find('=') != std::string::npos ||
        section.find(']') != std::string::npos) {
        return false;
    }
    // The lock covers load through save, so two writers in this process cannot lose each other's
    // edits.
    std::lock_guard<std::mutex> guard(WriteLock());
    ProfileFile file = Load(path);
    const std::string lineEnd = file.LineEnd();
    const std::optional<size_t> header = file.FindSection(section);
    if (header) {
        const std::optional<size_t> line = file.FindKey(*header, key);
        if (line) {
            ProfileLine& target = file.lines[*line];
            const std::string_view content = target.Content();
            // Keeps the line's own ending, and gives an unterminated last line the file's ending.
            // The line is rebuilt from the parsed name, so indentation and blanks around '=' are
            // dropped while the stored name's letter case stays.
            const std::string ending = target.raw.substr(content.size());
            const std::string name(Classify(content).name);
            target.raw = name + "=" + value + (ending.empty() ? lineEnd : ending);
        } else {
            // The new key goes after the last non-blank line of the section, so trailing blank
            // lines stay before the next header. With the header at 0, an entry at 1, a blank at 2
            // and the next header at 3, insertAt is 2. For an empty section, it goes right after
            // the header.
            size_t insertAt = *header + 1;
            for (size_t i = *header + 1; i < file.SectionEnd(*header); ++i) {
                if (!Trim(file.lines[i].Content()).empty()) {
                    insertAt = i + 1;
                }
            }
            // If that line is an unterminated end of file, it first gets a line end so the new
            // entry starts its own line.
            ProfileLine& before = file.lines[insertAt - 1];
            if (before.raw.empty() || before.raw.back() != '\n') {
                before.raw += lineEnd;
            }
            file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                              ProfileLine{key + "=" + value + lineEnd});
        }
    } else {
        // A missing section is appended at the end of the file, after the last line is terminated
        // if needed.
        if (!file.lines.empty() && file.lines.back().raw.back() != '\n') {
            file.lines.back().raw += lineEnd;
        }
        file.lines.push_back(ProfileLine{"[" + section + "]" + lineEnd});
        file.lines.push_back(ProfileLine{key + "=" + value + lineEnd});
    }
    return Save(file, path);
}

bool WriteProfileString(const std::wstring& section, const std::wstring& key,
                        const std::wstring& value, const std::wstring& path) {
    return WriteProfileString(WideToMultiByte(section), WideToMultiByte(key),
                              WideToMultiByte(value), WideToMultiByte(path));
}

bool ProfileSectionExists(const std::string& section, const std::string& path) {
    return Load(path).FindSection(section).has_value();
}

bool CreateProfileSection(const std::string& section, const std::string& path) {
    // Applies the same section-name checks as WriteProfileString.
    if (section.find_first_of("\r\n]") != std::string::npos || Trim(section).empty()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(WriteLock());
    ProfileFile file = Load(path);
    // A section that already exists counts as success, and nothing is written.
    if (file.FindSection(section)) {
        return true;
    }
    const std::string lineEnd = file.LineEnd();
    if (!file.lines.empty() && file.lines.back().raw.back() != '\n') {
        file.lines.back().raw += lineEnd;
    }
    file.lines.push_back(ProfileLine{"[" + section + "]" + lineEnd});
    return Save(file, path);
}

} // namespace qs::win
