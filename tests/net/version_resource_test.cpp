#include "net/version_resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A name whose block path does not fit the formatting buffer names no value: the lookup never
// falls back to a shortened path, which could name another text.
TEST(VersionResource, ANameTooLongForItsBlockPathReadsNothing) {
    const std::wstring name(190, L'N');
    const std::wstring path = L"\\StringFileInfo\\080404b0\\" + name;
    ASSERT_GT(path.size(), 199u);
    qs::net::VersionResource table{
        {{0x0804, 0x04b0}},
        {{path, L"whole"},
         {path.substr(0, 199), L"shortened"},
         {L"\\StringFileInfo\\080404b0\\"
          L"ProductName",
          L"QSExam"}},
    };
    qs::net::ReplaceProgramVersionResource(&table);
    const std::wstring longValue = qs::net::ReadProgramVersionText(name);
    const std::wstring product = qs::net::ReadProgramVersionText(L"ProductName");
    qs::net::RestoreProgramVersionResource();
    EXPECT_EQ(longValue, L"");
    EXPECT_EQ(product, L"QSExam");
}

} // namespace
