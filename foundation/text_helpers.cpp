#include "foundation/text_helpers.h"

#include <locale.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "platform/win/code_page.h"

namespace {

// A "%s" in a wide format or a "%ls" in a narrow one makes the C library
// convert between widths with the thread's locale, which is "C" until
// someone calls setlocale: any Chinese text would then fail to format. Narrow
// text is UTF-8 throughout the program, so formatting always runs in the
// C.UTF-8 character set (numbers keep the C locale's form).
class Utf8FormattingScope {
public:
    Utf8FormattingScope() {
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        if (utf8 != locale_t{}) {
            previous_ = ::uselocale(utf8);
        }
    }
    ~Utf8FormattingScope() {
        if (previous_ != locale_t{}) {
            ::uselocale(previous_);
        }
    }
    Utf8FormattingScope(const Utf8FormattingScope&) = delete;
    Utf8FormattingScope& operator=(const Utf8FormattingScope&) = delete;

private:
    locale_t previous_{};
};

} // namespace

std::string FormatString(const char* format, ...) {
    if (format == nullptr) {
        return {};
    }
    const Utf8FormattingScope utf8;
    va_list args;
    va_start(args, format);
    va_list counting;
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    std::string result;
    if (length >= 1) {
        result.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(result.data(), result.size(), format, args);
        result.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return result;
}

std::wstring FormatWideString(const wchar_t* format, ...) {
    if (format == nullptr) {
        return {};
    }
    const Utf8FormattingScope utf8;
    // The C library cannot count a wide result, so the buffer grows until the
    // text fits. vswprintf gives -1 both for a full buffer and for a
    // formatting error; only the error sets errno (EILSEQ for bytes that are
    // no text), and growing the buffer cannot mend it. A text that still does
    // not fit at 64 M characters counts as an error too.
    constexpr size_t kLargest = size_t{64} << 20;
    std::vector<wchar_t> buffer(256);
    while (true) {
        va_list args;
        va_start(args, format);
        errno = 0;
        const int length = std::vswprintf(buffer.data(), buffer.size(), format, args);
        const int error = errno;
        va_end(args);
        if (length >= 0) {
            return std::wstring(buffer.data(), static_cast<size_t>(length));
        }
        if (error != 0 || buffer.size() >= kLargest) {
            return {};
        }
        buffer.resize(buffer.size() * 4);
    }
}

std::string WideToAnsi(const wchar_t* text) {
    return text == nullptr ? std::string() : qs::win::WideToMultiByte(text);
}

std::wstring AnsiToWide(const char* text) {
    return text == nullptr ? std::wstring() : qs::win::MultiByteToWide(text);
}

std::wstring Utf8ToWide(const char* text) {
    return text == nullptr ? std::wstring() : qs::win::MultiByteToWide(text);
}

std::string WideToUtf8(const wchar_t* text) {
    return text == nullptr ? std::string() : qs::win::WideToMultiByte(text);
}

// The narrow code page is UTF-8 here too, but the text still passes through
// wide form so that invalid bytes come out as they would from any other
// conversion.
std::string Utf8ToAnsi(const char* text) {
    return WideToAnsi(Utf8ToWide(text).c_str());
}

std::string AnsiToUtf8(const char* text) {
    return WideToUtf8(AnsiToWide(text).c_str());
}

std::string WideToAnsi(const std::wstring& text) {
    return WideToAnsi(text.c_str());
}
std::wstring AnsiToWide(const std::string& text) {
    return AnsiToWide(text.c_str());
}
std::wstring Utf8ToWide(const std::string& text) {
    return Utf8ToWide(text.c_str());
}
std::string WideToUtf8(const std::wstring& text) {
    return WideToUtf8(text.c_str());
}
std::string Utf8ToAnsi(const std::string& text) {
    return Utf8ToAnsi(text.c_str());
}
std::string AnsiToUtf8(const std::string& text) {
    return AnsiToUtf8(text.c_str());
}

namespace {

template <typename Text>
void ReplaceEvery(Text& text, const Text& search, const Text& replacement) {
    if (search.empty() || search == replacement) {
        return;
    }
    size_t position = 0;
    while ((position = text.find(search, position)) != Text::npos) {
        text.replace(position, search.size(), replacement);
        position += replacement.size();
    }
}

} // namespace

void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    ReplaceEvery(text, search, replacement);
}

void ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement) {
    ReplaceEvery(text, search, replacement);
}
