#include "browser/exam_machine_changes.h"

#include "platform/screen/screen_capture.h"
#include "platform/win/registry_store.h"
#include "tests/support/scoped_test_folders.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class ExamMachineChangesTest : public ::testing::Test {
protected:
    // The workstation-lock switch in the registry store of the data folder; -1 when not there.
    long WorkstationLockDisabled() const {
        const qs::win::RegistryStore store((folders_.Data() / "registry.ini").wstring());
        uint32_t value = 0;
        return store.QueryDword(L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                L"DisableLockWorkstation", &value) == qs::win::kRegistrySuccess
                   ? static_cast<long>(value)
                   : -1;
    }

    ScopedTestFolders folders_;
};

// What the open exam window changes on the machine holds exactly as long as the object, and
// everything is given back when it goes, whichever way the window ends.
TEST_F(ExamMachineChangesTest, HoldsItsChangesForItsLifetimeAndGivesThemBack) {
    constexpr unsigned long kWindow = 0x4200007;
    std::optional<ExamMachineChanges> changes;
    changes.emplace(kWindow);
    EXPECT_EQ(qs::screen::GetExamWindow(), kWindow);
    EXPECT_TRUE(qs::screen::IsWindowCaptureExcluded(kWindow));
    EXPECT_EQ(WorkstationLockDisabled(), 1);

    changes.reset();
    EXPECT_EQ(qs::screen::GetExamWindow(), 0u);
    EXPECT_FALSE(qs::screen::IsWindowCaptureExcluded(kWindow));
    EXPECT_EQ(WorkstationLockDisabled(), 0);
    EXPECT_EQ(ScopedTestFolders::ReadFile(folders_.Data() / "debug_level.ini"),
              "[DEBUG_LEVEL]\r\nqsvd=0\r\n");
}

// Without a window on the X server nothing is excluded, and another window registered as the
// exam window meanwhile keeps its place.
TEST_F(ExamMachineChangesTest, LeavesCapturesAloneWithoutAWindowAndKeepsAnotherExamWindow) {
    {
        const ExamMachineChanges changes(0);
        EXPECT_EQ(qs::screen::GetExamWindow(), 0u);
        EXPECT_EQ(WorkstationLockDisabled(), 1);
    }
    EXPECT_EQ(WorkstationLockDisabled(), 0);

    constexpr unsigned long kFirst = 0x4200011;
    constexpr unsigned long kSecond = 0x4200012;
    std::optional<ExamMachineChanges> first;
    first.emplace(kFirst);
    qs::screen::SetExamWindow(kSecond);
    first.reset();
    EXPECT_EQ(qs::screen::GetExamWindow(), kSecond);
    EXPECT_FALSE(qs::screen::IsWindowCaptureExcluded(kFirst));
    qs::screen::SetExamWindow(0);
}

} // namespace
