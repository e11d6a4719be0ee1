/*
 * Tests RegistryStore, which keeps registry-style keys and DWORD values in an INI file. Keys are
 * sections, a DWORD is written as "dword:" plus eight hex digits, and names ignore case. Each call
 * returns a status code that LastError then reports, for success as well as failure. Static
 * injected failures make one operation on one key return a chosen code until they are cleared.
 */
#include "platform/win/registry_store.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_test_folders.h"

namespace {

using qs::win::RegistryOperation;
using qs::win::RegistryStore;

class RegistryStoreTest : public ::testing::Test {
protected:
    // Injected failures are static and outlive the store, so TearDown clears them to keep them out
    // of later tests.
    void TearDown() override { RegistryStore::ClearInjectedFailures(); }
    ScopedTestFolders folders_;
    // Members are built in declaration order, so folders_ exists before the store takes its root.
    RegistryStore store_{(folders_.Root() / "registry.ini").wstring()};
};

TEST_F(RegistryStoreTest, KeysAndDwordsRoundTripThroughAReadableFile) {
    const std::wstring key = L"Software\\Test";
    uint32_t value = 7;
    EXPECT_EQ(store_.OpenKey(key), qs::win::kRegistryNotFound);
    EXPECT_EQ(RegistryStore::LastError(), qs::win::kRegistryNotFound);
    EXPECT_EQ(store_.QueryDword(key, L"v", &value), qs::win::kRegistryNotFound);
    EXPECT_EQ(store_.CreateKey(key), qs::win::kRegistrySuccess);
    EXPECT_EQ(store_.OpenKey(L"SOFTWARE\\test"), qs::win::kRegistrySuccess);
    EXPECT_EQ(store_.QueryDword(key, L"v", &value), qs::win::kRegistryNotFound);
    EXPECT_EQ(store_.SetDword(key, L"v", 0xFFFFFFFFu), qs::win::kRegistrySuccess);
    EXPECT_EQ(store_.QueryDword(key, L"V", &value), qs::win::kRegistrySuccess);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(ScopedTestFolders::ReadFile(folders_.Root() / "registry.ini"),
              "[Software\\Test]\r\nv=dword:ffffffff\r\n");
    // A value that is not in dword form reads as invalid data, not as missing. The store sees the
    // rewritten file on the next query.
    ScopedTestFolders::WriteFile(folders_.Root() / "registry.ini", "[Software\\Test]\nv=text\n");
    EXPECT_EQ(store_.QueryDword(key, L"v", &value), qs::win::kRegistryInvalidData);
}

TEST_F(RegistryStoreTest, InjectedFailuresHitOneOperationOfOneKey) {
    const std::wstring key = L"Software\\Fails";
    RegistryStore::InjectFailure(key, RegistryOperation::Create, 5);
    EXPECT_EQ(store_.CreateKey(key), 5);
    EXPECT_EQ(RegistryStore::LastError(), 5);
    EXPECT_EQ(store_.CreateKey(L"Software\\Other"), qs::win::kRegistrySuccess);
    EXPECT_EQ(RegistryStore::LastError(), qs::win::kRegistrySuccess);
    RegistryStore::ClearInjectedFailures();
    EXPECT_EQ(store_.CreateKey(key), qs::win::kRegistrySuccess);
    // The injected key matches regardless of case. A Write failure leaves OpenKey on the same key
    // unaffected.
    RegistryStore::InjectFailure(L"software\\FAILS", RegistryOperation::Write, 5);
    EXPECT_EQ(store_.SetDword(key, L"v", 1), 5);
    EXPECT_EQ(store_.OpenKey(key), qs::win::kRegistrySuccess);
}

} // namespace
