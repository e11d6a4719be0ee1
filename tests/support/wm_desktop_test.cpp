// The test desktop itself, under each window manager: it must tell the truth about focus, keys,
// workspaces and stacking, or the lock's tests that read it would prove nothing.

#include "tests/support/wm_desktop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using qs::test::PanelKind;
using qs::test::WindowManager;
using qs::test::WmDesktop;

class WmDesktopTest : public ::testing::TestWithParam<WindowManager> {};

TEST_P(WmDesktopTest, ReportsFocusKeysWorkspacesAndStackingAsTheManagerSetsThem) {
    WmDesktop desktop(GetParam());
    ASSERT_TRUE(desktop.Start()) << desktop.Error();
    std::cout << desktop.ManagerName() << " ready in " << desktop.StartTime().count() << " ms\n";
    EXPECT_FALSE(desktop.PanelWindows().empty());

    // The ordinary window has the focus, so a typed key reaches it: the check that keys do not
    // reach it elsewhere can see a key that does.
    const unsigned long ordinary = desktop.OrdinaryWindow();
    EXPECT_EQ(desktop.ActiveWindow(), ordinary);
    EXPECT_EQ(desktop.FocusedClient(), ordinary);
    EXPECT_TRUE(desktop.TypeReachesOrdinaryWindow());
    EXPECT_TRUE(desktop.OnCurrentDesktop(ordinary));

    // A new window that takes the focus stands above the ordinary one, and keys go there.
    const unsigned long other = desktop.OpenNewWindow("other");
    ASSERT_NE(other, 0u);
    desktop.RequestActivate(other);
    ASSERT_TRUE(desktop.WaitFor([&] { return desktop.ActiveWindow() == other; }, 10s));
    EXPECT_TRUE(desktop.WaitFor(
        [&] {
            const auto above = desktop.ClientsAbove(ordinary);
            return std::find(above.begin(), above.end(), other) != above.end();
        },
        5s));
    EXPECT_FALSE(desktop.TypeReachesOrdinaryWindow());

    // Another workspace: the ordinary window is not on it.
    ASSERT_GE(desktop.DesktopCount().value_or(0), 2u);
    desktop.RequestDesktop(1);
    ASSERT_TRUE(desktop.WaitFor([&] { return desktop.CurrentDesktop() == 1u; }, 10s));
    EXPECT_FALSE(desktop.OnCurrentDesktop(ordinary));
    desktop.RequestDesktop(0);
    ASSERT_TRUE(desktop.WaitFor([&] { return desktop.OnCurrentDesktop(ordinary); }, 10s));

    // Keys pressed as a combination reach the focused window as the manager lets them.
    desktop.RequestActivate(ordinary);
    ASSERT_TRUE(desktop.WaitFor([&] { return desktop.FocusedClient() == ordinary; }, 10s));
    EXPECT_TRUE(desktop.PressKeys("Shift+X"));
    EXPECT_FALSE(desktop.PressKeys("Shift+NoSuchKey"));
}

INSTANTIATE_TEST_SUITE_P(EachManager, WmDesktopTest,
                         ::testing::ValuesIn(qs::test::AllWindowManagers()), [](const auto& info) {
                             std::string name = qs::test::WindowManagerName(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

} // namespace
