/*
 * Holds the program's version table and answers lookups in it. BuiltTable is made once on first
 * use. A test may swap in another table through ReplaceProgramVersionResource until
 * RestoreProgramVersionResource. ReadProgramVersionText builds a block path for each translation
 * and joins the values that QueryVersionString finds.
 */
#include "net/version_resource.h"

#include "foundation/format_wide_text.h"

#include "qs_version.h"

#include <atomic>
#include <cwchar>

namespace qs::net {

namespace {

// Simplified Chinese, Unicode: the one translation of the client's resource.
constexpr VersionTranslation kProgramTranslation{0x0804, 0x04b0};

// The keys match what ReadProgramVersionText formats: 0x0804 and 0x04b0 through "%04x%04x" give
// "080404b0".
const VersionResource& BuiltTable() {
    static const VersionResource table{
        {kProgramTranslation},
        {
            {L"\\StringFileInfo\\080404b0\\CompanyName", L"Quillsen"},
            {L"\\StringFileInfo\\080404b0\\FileDescription", L"QSExam"},
            {L"\\StringFileInfo\\080404b0\\FileVersion", QS_VERSION_WTEXT},
            {L"\\StringFileInfo\\080404b0\\InternalName", L"QSExam"},
            {L"\\StringFileInfo\\080404b0\\OriginalFilename", L"QSExam"},
            {L"\\StringFileInfo\\080404b0\\ProductName", L"QSExam"},
            {L"\\StringFileInfo\\080404b0\\ProductVersion", QS_VERSION_WTEXT},
        },
    };
    return table;
}

// The flag, not a null pointer, marks a replacement, so a test can replace the table with null to
// make the program carry none.
std::atomic<bool> g_replaced{false};
std::atomic<const VersionResource*> g_replacement{nullptr};

} // namespace

const VersionResource* GetProgramVersionResource() {
    return g_replaced ? g_replacement.load() : &BuiltTable();
}

// The pointer is stored before the flag, and Restore clears the flag first, so a reader that sees
// the flag set also sees the pointer meant with it.
void ReplaceProgramVersionResource(const VersionResource* resource) {
    g_replacement = resource;
    g_replaced = true;
}

void RestoreProgramVersionResource() {
    g_replaced = false;
    g_replacement = nullptr;
}

bool QueryVersionString(const VersionResource& resource, const std::wstring& blockPath,
                        std::wstring& value) {
    auto it = resource.strings.find(blockPath);
    if (it == resource.strings.end()) {
        return false;
    }
    value = it->second;
    return true;
}

std::wstring ReadProgramVersionText(const std::wstring& name) {
    std::wstring result;
    const VersionResource* resource = GetProgramVersionResource();
    if (resource == nullptr) {
        return result;
    }
    // With several translations the values are joined in table order with no separator; the built
    // table has one, so "FileVersion" yields the version text alone.
    for (const VersionTranslation& translation : resource->translations) {
        wchar_t block[kFormatWideTextChars];
        // A block path that does not fit names no value (never a shortened path).
        if (FormatWideText(block, L"\\StringFileInfo\\%04x%04x\\%ls", translation.language,
                           translation.codePage, name.c_str()) < 0) {
            continue;
        }
        std::wstring value;
        if (QueryVersionString(*resource, block, value)) {
            result += value;
        }
    }
    return result;
}

} // namespace qs::net
