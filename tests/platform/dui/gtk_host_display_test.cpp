#include "fixture_window.h"

#include "platform/dui/gtk_window_host.h"
#include "platform/win/message_box.h"
#include "platform/win/virtual_keys.h"
#include "tests/support/pump_until.h"

#include <X11/Xlib.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using qs::test::PumpUntil;

// A kit window that can filter Alt+F4 as the program's message windows do, and records the
// pointer leaving it.
class HostWindow : public FixtureWindow {
public:
    bool filter_alt_f4 = false;
    int leaves = 0;

    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        if (message == WM_MOUSELEAVE) {
            ++leaves;
        }
        handled = filter_alt_f4 && message == WM_SYSKEYDOWN && wparam == VK_F4;
        return FixtureWindow::MessageHandler(message, wparam, lparam, handled);
    }

    HWND Open(int x, int y, HWND owner = nullptr, std::uint32_t ex_style = 0) {
        const HWND hwnd =
            Create(owner, L"host", WS_POPUP | WS_CLIPCHILDREN, ex_style, x, y, 400, 300);
        if (hwnd != nullptr) {
            ShowWindow(true);
        }
        return hwnd;
    }

    GtkWindow* Native() const { return static_cast<GtkWindow*>(GetHost()->NativeWindow()); }
};

bool Mapped(GtkWindow* window) {
    return gtk_widget_get_mapped(GTK_WIDGET(window));
}

// The X stacking order of the root's children, bottom first.
std::vector<Window> XStacking() {
    Display* display = gdk_x11_get_default_xdisplay();
    XSync(display, False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> order;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        order.assign(children, children + count);
        XFree(children);
    }
    return order;
}

long StackIndex(GtkWindow* window) {
    const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
    const auto order = XStacking();
    const auto it = std::find(order.begin(), order.end(), xid);
    return it == order.end() ? -1 : static_cast<long>(it - order.begin());
}

// A key press as GDK delivers it to the toplevel, from the keyboard of the default seat.
void SendGdkKey(GtkWindow* window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.hardware_keycode = n_keys > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

bool Xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

class GtkHostDisplayTest : public DuiTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display";
        }
        DuiTest::SetUp();
        ASSERT_TRUE(dui::InstallGtkWindowHosts());
        auto screen = CreateX11ScreenInfo();
        ASSERT_NE(screen, nullptr);
        InstallScreenInfo(std::move(screen));
    }
    void TearDown() override {
        if (std::getenv("DISPLAY") == nullptr) {
            return;
        }
        dui::InstallWindowHostFactory(nullptr);
        DuiTest::TearDown();
    }
};

TEST_F(GtkHostDisplayTest, TypingReachesANativeViewHostedInTheWindow) {
    HostWindow window;
    window.filter_alt_f4 = true;
    ASSERT_NE(window.Open(100, 100), nullptr);
    GtkWidget* entry = gtk_entry_new();
    gtk_fixed_put(GTK_FIXED(window.GetHost()->NativeContainer()), entry, 20, 120);
    gtk_widget_set_size_request(entry, 200, 30);
    gtk_widget_show(entry);
    ASSERT_TRUE(PumpUntil([&] { return Mapped(window.Native()) && gtk_widget_get_mapped(entry); }));
    gtk_widget_grab_focus(entry);

    // Key events as GDK delivers them to the window.
    SendGdkKey(window.Native(), GDK_KEY_a);
    SendGdkKey(window.Native(), GDK_KEY_b);
    PumpMessagesFor(50);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "ab");

    // Real key presses through XTest, with the pointer over the entry (no window manager: the
    // keyboard follows the pointer).
    if (Xdotool("mousemove --sync 150 235")) {
        ASSERT_TRUE(Xdotool("type --delay 30 cd"));
        EXPECT_TRUE(PumpUntil([&] {
            return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "abcd";
        })) << gtk_entry_get_text(GTK_ENTRY(entry));
    }

    // Alt+F4 typed into the view still meets the window's key filter.
    SendGdkKey(window.Native(), GDK_KEY_F4, GDK_MOD1_MASK);
    PumpMessagesFor(50);
    EXPECT_TRUE(IsWindow(window));

    // With the focus back on the kit's own content, keys go to the kit's edit again.
    dui::CControlUI* edit = window.Find(L"edit");
    ASSERT_NE(edit, nullptr);
    gtk_window_set_focus(window.Native(), nullptr);
    edit->SetFocus();
    SendGdkKey(window.Native(), GDK_KEY_x);
    PumpMessagesFor(50);
    EXPECT_EQ(edit->GetText(), L"x");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "abcd");
    DestroyWindow(window);
}

TEST_F(GtkHostDisplayTest, OwnedWindowStaysAboveItsTopmostOwnerOnTheDisplay) {
    HostWindow exam;
    ASSERT_NE(exam.Open(0, 0), nullptr);
    SetWindowPos(exam, HWND_TOPMOST, 0, 0, 1000, 700, SWP_SHOWWINDOW);
    HostWindow alert;
    ASSERT_NE(alert.Open(200, 200, exam), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Mapped(exam.Native()) && Mapped(alert.Native()); }));
    PumpMessagesFor(100);

    EXPECT_EQ(gtk_window_get_transient_for(alert.Native()), exam.Native());
    EXPECT_TRUE(IsTopmost(alert));
    EXPECT_GT(StackIndex(alert.Native()), StackIndex(exam.Native()));

    // The owner raised again (the exam window re-asserts its topmost place often).
    SetWindowPos(exam, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    PumpMessagesFor(100);
    EXPECT_GT(StackIndex(alert.Native()), StackIndex(exam.Native()));
    DestroyWindow(exam);
}

// The colour of a pixel of a PNG file, as 0xRRGGBB (0 when it cannot be read).
unsigned int PixelOf(const std::string& png, int x, int y) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (pixbuf == nullptr) {
        return 0;
    }
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    const unsigned int rgb = (p[0] << 16) | (p[1] << 8) | p[2];
    g_object_unref(pixbuf);
    return rgb;
}

TEST_F(GtkHostDisplayTest, AShapedOverlayLetsTheWindowBehindShowWhereItPaintsNothing) {
    FixtureWindow below(L"solid.xml");
    ASSERT_NE(below.Create(nullptr, L"below", WS_POPUP, 0, 0, 0, 400, 300), nullptr);
    below.ShowWindow(true);
    FixtureWindow overlay(L"shaped.xml");
    ASSERT_NE(overlay.Create(below, L"overlay", 1, 0, 0, 0, 200, 200), nullptr);
    SetWindowPos(overlay, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOZORDER);
    const auto shot = std::filesystem::temp_directory_path() /
                      ("qs_dui_shaped_" + std::to_string(::getpid()) + ".png");
    bool shown = false;
    for (int attempt = 0; attempt < 40 && !shown; ++attempt) {
        PumpMessagesFor(50);
        shown = dui::SnapshotWindow(below, shot.string()) &&
                PixelOf(shot.string(), 100, 20) == 0xFF0000 &&
                PixelOf(shot.string(), 100, 150) == 0x00FF00;
    }
    // The overlay's band is on top; below the band the green window shows, not black.
    EXPECT_EQ(PixelOf(shot.string(), 100, 20), 0xFF0000u);
    EXPECT_EQ(PixelOf(shot.string(), 100, 150), 0x00FF00u);
    EXPECT_EQ(PixelOf(shot.string(), 300, 150), 0x00FF00u);
    std::filesystem::remove(shot);
    DestroyWindow(below);
}

TEST_F(GtkHostDisplayTest, WindowManagerCloseRequestIsDecidedByTheWindow) {
    HostWindow kept;
    kept.filter_alt_f4 = true;
    ASSERT_NE(kept.Open(50, 50, nullptr, WS_EX_TOOLWINDOW), nullptr);
    HostWindow plain;
    ASSERT_NE(plain.Open(500, 50, nullptr, WS_EX_TOOLWINDOW), nullptr);
    HostWindow listed;
    listed.filter_alt_f4 = true;
    ASSERT_NE(listed.Open(50, 400, nullptr, WS_EX_APPWINDOW), nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        return Mapped(kept.Native()) && Mapped(plain.Native()) && Mapped(listed.Native());
    }));

    // What a window manager's close button does: a delete request to the window.
    gtk_window_close(kept.Native());
    gtk_window_close(plain.Native());
    gtk_window_close(listed.Native());
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(plain) && !IsWindow(listed); }))
        << "a window that lets Alt+F4 through closes, and so does one closed from the task bar";
    EXPECT_TRUE(IsWindow(kept)) << "a tool window whose layout says Alt+F4 does nothing stays";
    DestroyWindow(kept);
}

// Without a window manager a minimise the window asked for is never carried out. The desktop
// has not restored the window either: a later move must not tell the window it was restored
// (the exam window would take that for the candidate coming back and lock the desktop again).
TEST_F(GtkHostDisplayTest, AMinimiseTheDesktopDidNotCarryOutIsNotTakenForARestore) {
    HostWindow window;
    ASSERT_NE(window.Open(100, 100), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Mapped(window.Native()); }));
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));
    gint x = 0;
    gint y = 0;
    gtk_window_get_position(window.Native(), &x, &y);
    // The desktop moves it: a configure event the window follows.
    gtk_window_move(window.Native(), x + 40, y + 30);
    PumpMessagesFor(500);
    EXPECT_TRUE(IsIconic(window));
    ShowWindow(window, SW_RESTORE);
    EXPECT_FALSE(IsIconic(window));
    DestroyWindow(window);
}

// A box waiting for the user ends unanswered when the program dismisses it (the session's end
// while the crash-report offer is up); the caller learns that nobody answered.
TEST_F(GtkHostDisplayTest, AMessageBoxDismissedByTheProgramAnswersNothing) {
    struct Watch {
        bool seen = false;
        int ticks = 0;
    } watch;
    const guint source = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            Watch& watch = *static_cast<Watch*>(data);
            GList* toplevels = gtk_window_list_toplevels();
            GtkWidget* box = nullptr;
            for (GList* it = toplevels; it != nullptr; it = it->next) {
                if (GTK_IS_MESSAGE_DIALOG(it->data) &&
                    gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
                    box = GTK_WIDGET(it->data);
                }
            }
            g_list_free(toplevels);
            if (box == nullptr) {
                return G_SOURCE_CONTINUE;
            }
            watch.seen = true;
            if (++watch.ticks == 1) {
                DismissOpenMessageBoxes();
                return G_SOURCE_CONTINUE;
            }
            // Still up a tick later: the dismissal did nothing; answered so the test ends.
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
            return G_SOURCE_CONTINUE;
        },
        &watch);
    const int answer =
        MessageBoxW(nullptr, L"还有错误报告", L"QSWebExamSystem Error Report", MB_YESNO);
    g_source_remove(source);
    EXPECT_TRUE(watch.seen) << "no box was shown";
    EXPECT_EQ(answer, 0);
}

TEST_F(GtkHostDisplayTest, PointerLeavingTheWindowIsDelivered) {
    HostWindow window;
    ASSERT_NE(window.Open(100, 100), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Mapped(window.Native()); }));
    PumpMessagesFor(100);
    if (!Xdotool("mousemove --sync 200 200")) {
        GTEST_SKIP() << "xdotool cannot move the pointer";
    }
    PumpMessagesFor(100);
    POINT where;
    ASSERT_TRUE(GetCursorPos(&where));
    EXPECT_EQ(where.x, 200);
    EXPECT_EQ(where.y, 200);
    ASSERT_TRUE(Xdotool("mousemove --sync 900 900"));
    EXPECT_TRUE(PumpUntil([&] { return window.leaves > 0; }));
    DestroyWindow(window);
}

} // namespace
