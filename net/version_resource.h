#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The program's version information: the list of (language, code page)
// translations and, for each, named texts such as "ProductName" and
// "FileVersion". The running program carries a table made by the build from
// the project version (qs_version.h); values are found by the same block
// paths a version resource uses, "\StringFileInfo\080404b0\FileVersion".
namespace qs::net {

struct VersionTranslation {
    uint16_t language = 0;
    uint16_t codePage = 0;
};

struct VersionResource {
    std::vector<VersionTranslation> translations;
    std::map<std::wstring, std::wstring> strings; // block path -> text
};

// The running program's table; null when the program carries none.
const VersionResource* GetProgramVersionResource();

// Tests: makes the given table (null: none at all) the program's until
// RestoreProgramVersionResource. The table must outlive its use.
void ReplaceProgramVersionResource(const VersionResource* resource);
void RestoreProgramVersionResource();

// The text of a block path; false when the table has no such value.
bool QueryVersionString(const VersionResource& resource, const std::wstring& blockPath,
                        std::wstring& value);

// The concatenated texts of one name ("ProductName", "FileVersion") over the
// translations of the program's table, in their order; a translation without
// the value adds nothing. Empty when the program carries no table.
std::wstring ReadProgramVersionText(const std::wstring& name);

} // namespace qs::net
