/*
 * Checks the DUI layout engine through built windows and through XML fragments. It covers each
 * control's rectangle at 96 and 192 DPI, hit testing that passes over hidden controls, clamping of
 * huge lengths, child alignment with min/max limits, refusal of layouts that cannot be built, and
 * reading entries from the embedded resource zip. The window tests create a FixtureWindow popup,
 * force a layout and look controls up by name. The fragment tests build a detached root with
 * CDialogBuilder::CreateFromText and rely on SetPos alone to place its children, with no window
 * around them.
 */
#include "fixture_window.h"

#include "platform/dui/dialog_builder.h"
#include "platform/dui/dui_text.h"
#include "platform/dui/resource_zip.h"

namespace {

using LayoutTest = DuiTest;

// Fixed and stretch sizes, padding, inset, child padding and floats, at two DPIs: every
// distance of the layout scales with the DPI.
TEST_F(LayoutTest, PlacesControlsByTheLayoutRulesAtEachDpi) {
    // One row per named control, holding its rectangle at 96 DPI; at any other DPI the expected
    // rectangle is this one times dpi / 96.
    struct Expected {
        const wchar_t* name;
        RECT at96;
    };
    // Rectangles are left, top, right, bottom in client pixels. For example, ok and cancel are
    // each 100 wide with a 10 pixel gap inside the 380 wide buttons row, so they start (380 - 210)
    // / 2 = 85 in, which puts ok at 10 + 85 = 95. stretch_b sits 5 pixels further in than
    // stretch_a on each side.
    const Expected table[] = {
        {L"root", Rect(0, 0, 400, 300)},         {L"title", Rect(10, 10, 390, 40)},
        {L"title_label", Rect(10, 10, 110, 40)}, {L"title_spacer", Rect(110, 10, 360, 40)},
        {L"close_btn", Rect(360, 10, 390, 40)},  {L"stretch_a", Rect(10, 45, 390, 130)},
        {L"stretch_b", Rect(15, 135, 385, 220)}, {L"buttons", Rect(10, 225, 390, 265)},
        {L"ok", Rect(95, 225, 195, 265)},        {L"cancel", Rect(205, 225, 305, 265)},
        {L"edit", Rect(10, 270, 390, 290)},      {L"float_box", Rect(20, 50, 60, 70)},
    };
    // Both DPIs are whole multiples of 96, so k is exact; a DPI such as 144 would truncate to k =
    // 1 in the integer division below.
    for (int dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        FixtureWindow window;
        ASSERT_NE(window.CreatePopup(), nullptr);
        // The DPI is changed after the popup exists, and the client check below expects the window
        // itself to grow to 400k by 300k.
        window.GetPaintManager().SetDPI(dpi);
        // Forces the layout now rather than at the next paint, so GetPos reads the rectangles for
        // the new DPI.
        window.GetPaintManager().LayoutNow();
        const long k = dpi / 96;
        RECT client;
        GetClientRect(window, &client);
        EXPECT_TRUE(SameRect(client, Rect(0, 0, 400 * k, 300 * k))) << Show(client);
        for (const Expected& e : table) {
            dui::CControlUI* control = window.Find(e.name);
            ASSERT_NE(control, nullptr) << dui::ToUtf8(e.name);
            // Each side is scaled; at 192 DPI, for example, close_btn must be at 720, 20, 780, 80.
            const RECT want{e.at96.left * k, e.at96.top * k, e.at96.right * k, e.at96.bottom * k};
            EXPECT_TRUE(SameRect(control->GetPos(), want))
                << dui::ToUtf8(e.name) << " at " << Show(control->GetPos()) << " want "
                << Show(want);
        }
        // Neither of these names may be found after the layout is built.
        EXPECT_EQ(window.Find(L"left_out"), nullptr);
        EXPECT_EQ(window.Find(L"inside_unknown"), nullptr);
        // Each DPI pass opens its own window, so that window is destroyed before the next pass.
        DestroyWindow(window);
    }
}

TEST_F(LayoutTest, FindsControlsByPointTopFirstAndSkipsHiddenOnes) {
    FixtureWindow window(L"controls.xml");
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto& pm = window.GetPaintManager();
    // FindControl takes client coordinates; at 10,10 it must return the option itself, not a
    // container holding it.
    EXPECT_EQ(pm.FindControl(POINT{10, 10}), window.Find(L"opt_a"));
    // At 250,10 the paint manager and the root's own FindControlAt must agree, whichever control
    // lies there.
    EXPECT_EQ(pm.FindControl(POINT{250, 10}), window.Find(L"root")->FindControlAt({250, 10}));
    // Tab 1 is selected: tab 0 is laid out but not shown and never hit.
    EXPECT_EQ(pm.FindControl(POINT{10, 50}), window.Find(L"tab1"));
    EXPECT_FALSE(window.Find(L"tab0")->IsVisible());
    auto* hidden = window.Find(L"hidden_btn");
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->IsVisible());
    // Activate reports false for an invisible control, so a hidden button cannot be clicked from
    // code either.
    EXPECT_FALSE(hidden->Activate()) << "a hidden button never clicks";
    DestroyWindow(window);
}

// Lengths near INT_MAX in a damaged layout: the layout rules add them up and
// must neither overflow nor place a control outside what int can say.
TEST_F(LayoutTest, HugeLengthsAreKeptWithinTheLayoutRange) {
    // Each fragment mixes INT_MAX and INT_MIN widths, paddings, insets and positions, plus one
    // height beyond int. Sums such as a width plus the child padding would overflow int if they
    // were added unchecked.
    const std::string layouts[] = {
        R"(<HorizontalLayout childpadding="2147483647"><Control width="2147483647"/>)"
        R"(<Control padding="-5,-5,2147483647,3"/><Control/></HorizontalLayout>)",
        R"(<VerticalLayout inset="2147483647,2147483647,-2147483648,9"><Control height="99999999999"/>)"
        R"(<Control minheight="2147483647" maxheight="2147483647"/><Control/></VerticalLayout>)",
        R"(<HorizontalLayout><Control float="true" pos="2147483647,0,-2147483648,9"/>)"
        R"(<Control minwidth="2147483647" bordersize="2147483647"/></HorizontalLayout>)",
    };
    for (const std::string& xml : layouts) {
        SCOPED_TRACE(xml);
        dui::CDialogBuilder builder;
        std::unique_ptr<dui::CControlUI> root(builder.CreateFromText(xml));
        ASSERT_NE(root, nullptr);
        // Every side of every direct child must stay within 2^20 = 1048576 in absolute value
        // inside this 400 x 300 box.
        root->SetPos(RECT{0, 0, 400, 300});
        auto* container = dynamic_cast<dui::CContainerUI*>(root.get());
        ASSERT_NE(container, nullptr);
        for (int i = 0; i < container->GetCount(); i++) {
            const RECT pos = container->GetItemAt(i)->GetPos();
            for (long v : {pos.left, pos.top, pos.right, pos.bottom}) {
                EXPECT_LE(std::labs(v), 1L << 20) << i;
            }
        }
    }
    // ParseLength clamps to plus or minus kMaxLayoutLength, and an ordinary number passes through
    // unchanged.
    EXPECT_EQ(dui::ParseLength(L"2147483647"), dui::kMaxLayoutLength);
    EXPECT_EQ(dui::ParseLength(L"-2147483648"), -dui::kMaxLayoutLength);
    EXPECT_EQ(dui::ParseLength(L"120"), 120);
}

// Child alignment across the layout's direction, and each child's min/max
// limits, in a 400 x 300 layout.
TEST_F(LayoutTest, AlignsChildrenAndKeepsTheirLimits) {
    // first and second are the expected rectangles of the two children inside the 400 x 300 box.
    struct Case {
        const char* xml;
        RECT first;
        RECT second;
    };
    // With centre alignment the free width is split evenly: (400 - 100) / 2 = 150 puts the first
    // child at 150..250, and (400 - 60) / 2 = 170 puts the second at 170..230. A child with no
    // width fills the cross axis, 0..400. A childpadding of 5 starts the second child at 50 + 5 =
    // 55. With vcenter, (300 - 60) / 2 = 120.
    const Case cases[] = {
        {R"(<VerticalLayout childalign="center"><Control width="100" height="50"/>)"
         R"(<Control width="60" height="20"/></VerticalLayout>)",
         {150, 0, 250, 50},
         {170, 50, 230, 70}},
        {R"(<VerticalLayout childalign="right" childpadding="5"><Control width="100" height="50"/>)"
         R"(<Control height="20"/></VerticalLayout>)",
         {300, 0, 400, 50},
         {0, 55, 400, 75}},
        {R"(<HorizontalLayout childvalign="vcenter"><Control width="100" height="60"/>)"
         R"(<Control width="50"/></HorizontalLayout>)",
         {0, 120, 100, 180},
         {100, 0, 150, 300}},
        {R"(<HorizontalLayout childvalign="bottom"><Control width="100" height="60"/>)"
         R"(<Control width="50" height="300"/></HorizontalLayout>)",
         {0, 240, 100, 300},
         {100, 0, 150, 300}},
        // Limits win over fixed sizes and over the stretch share.
        {R"(<HorizontalLayout><Control width="500" maxwidth="300" height="10" minheight="40"/>)"
         R"(<Control maxwidth="70"/></HorizontalLayout>)",
         {0, 0, 300, 40},
         {300, 0, 370, 300}},
        {R"(<VerticalLayout><Control maxheight="80"/><Control minheight="250"/></VerticalLayout>)",
         {0, 0, 400, 80},
         {0, 80, 400, 330}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        dui::CDialogBuilder builder;
        std::unique_ptr<dui::CControlUI> root(builder.CreateFromText(c.xml));
        ASSERT_NE(root, nullptr);
        // The test relies on SetPos alone to lay out the children, with no paint manager involved.
        root->SetPos(RECT{0, 0, 400, 300});
        auto* container = dynamic_cast<dui::CContainerUI*>(root.get());
        ASSERT_NE(container, nullptr);
        // In the first limit case, width 500 is cut to maxwidth 300 and height 10 is raised to
        // minheight 40. The stretching second child would take the remaining 100 but stops at
        // maxwidth 70. In the last case minheight 250 still wins, so that child ends at 80 + 250 =
        // 330, past the box.
        ASSERT_EQ(container->GetCount(), 2);
        EXPECT_TRUE(SameRect(container->GetItemAt(0)->GetPos(), c.first))
            << Show(container->GetItemAt(0)->GetPos());
        EXPECT_TRUE(SameRect(container->GetItemAt(1)->GetPos(), c.second))
            << Show(container->GetItemAt(1)->GetPos());
    }
}

TEST_F(LayoutTest, RefusesLayoutsThatCannotBeBuilt) {
    dui::CDialogBuilder builder;
    // Neither file yields a control: one is absent and the other cannot be built.
    EXPECT_EQ(builder.Create(L"missing.xml"), nullptr);
    EXPECT_EQ(builder.Create(L"broken.xml"), nullptr);
    // A Window element with no control inside it yields no root.
    EXPECT_EQ(builder.CreateFromText("<Window size=\"1,1\"></Window>"), nullptr);
    // A lone control with no Window around it is still a valid root; the caller owns it and
    // deletes it below.
    dui::CControlUI* row = builder.CreateFromText("<Label name=\"row\" text=\"x\"/>");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetName(), L"row");
    delete row;

    // A window whose layout cannot be built is not created, and its modal run returns at once.
    FixtureWindow window(L"broken.xml");
    EXPECT_EQ(window.CreatePopup(), nullptr);
    // With no window to run, ShowModal returns -1 immediately instead of entering a loop.
    EXPECT_EQ(static_cast<int>(window.ShowModal()), -1);
}

TEST_F(LayoutTest, ReadsFilesOutOfTheEmbeddedZip) {
    std::string bytes;
    EXPECT_TRUE(dui::ReadZipEntry(dui_fixture_skin_data(), dui_fixture_skin_size(), "controls.xml",
                                  &bytes));
    EXPECT_NE(bytes.find("opt_a"), std::string::npos);
    // A leading ./ in the entry name still finds the entry.
    EXPECT_TRUE(dui::ReadZipEntry(dui_fixture_skin_data(), dui_fixture_skin_size(), "./layout.xml",
                                  &bytes));
    EXPECT_FALSE(
        dui::ReadZipEntry(dui_fixture_skin_data(), dui_fixture_skin_size(), "absent.xml", &bytes));
    // 200 bytes that form no zip archive.
    const std::string garbage(200, 'x');
    EXPECT_FALSE(dui::ReadZipEntry(garbage.data(), garbage.size(), "layout.xml", &bytes));
    // A cut archive (its directory missing) is refused, not read past its end.
    EXPECT_FALSE(dui::ReadZipEntry(dui_fixture_skin_data(), dui_fixture_skin_size() / 2,
                                   "layout.xml", &bytes));
    // A null buffer of size 0 is refused without being read.
    EXPECT_FALSE(dui::ReadZipEntry(nullptr, 0, "layout.xml", &bytes));
}

} // namespace
