#pragma once

// Keeps one GTK window of an X11 desktop in front while it holds the front (the exam window
// while the exam is locked; see IWindowHost::HoldFront): full screen, above, on every workspace,
// and whenever the desktop reports that another window took the focus or covers it, that the
// window was minimised, that "show desktop" is on or that another workspace is shown, the window
// asks the window manager for the front back (as a pager does, which every manager obeys). The
// rules are RepairsToHoldFront (front_rules.h); this class reads the desktop and applies them.
//
// What the window manager never hears of is answered here too: a window another program unmaps
// is shown again at once, and a window that skips the manager (override-redirect: it stacks
// itself) is put below the window the moment it rises over it, and taken off the screen when it
// keeps rising. The window itself is looked at as a whole too (whole_window_rules.h): another
// program that reparents it, makes it override-redirect, resizes it, puts a window of its own
// inside it or shows a notification over it finds that undone at once. A window another program
// destroys is made again. The X server's own events (a
// window mapped, moved or restacked anywhere) are heard as they come, so that a window that keeps
// asking for the front is answered each time, and one that goes on is taken off the screen. While
// it holds the front the window also holds the pointer (GtkPointerHold). The allowed input
// method's windows (InputMethodSparing: its candidate list, preedit and status windows, while
// they are no bigger than those) are no other program's: they stay over the window.
//
// Its parts, each in a file of its own: FrontStateReader reads the desktop at a look
// (XDesktopReader asks the X server), XDesktopRequests asks the manager for repairs as a pager,
// InputMethodSparing tells the input method's windows, OffenceTracker counts how often other
// programs' windows came over the window, and ReportFolder folds the lines written about them.

#include "platform/dui/offence_tracker.h"
#include "platform/dui/report_folder.h"

#include <gtk/gtk.h>

struct _XDisplay;

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dui {

// Shows a window the window manager minimised and gives it the focus, as a pager's activation
// does (managers that keep a minimised window mapped ignore a plain map request).
void ShowMinimisedWindow(GtkWidget* window);

class GtkPointerHold;
class InputMethodSparing;

class GtkFrontKeeper {
public:
    // `wanted`: whether the window wants to be seen now (its window is shown and not minimised);
    // a window that the program itself minimised is left alone. `restack`: puts the program's
    // own windows back in their order above it after a raise. `unmapped`: another program took
    // the window off the screen (it is being shown again); the keyboard's holder keeps it
    // meanwhile.
    GtkFrontKeeper(GtkWidget* window, std::function<bool()> wanted, std::function<void()> restack,
                   std::function<void()> unmapped = {});
    ~GtkFrontKeeper();
    GtkFrontKeeper(const GtkFrontKeeper&) = delete;
    GtkFrontKeeper& operator=(const GtkFrontKeeper&) = delete;

    void Hold(bool hold);
    bool Holding() const { return holding_; }
    // Something that may have taken the front happened; the desktop is looked at shortly after
    // (several reports in a row are looked at once).
    void Nudge();
    // Where what the keeper did about other programs is written (one line each, no line end);
    // nothing is written without one.
    void SetReport(std::function<void(const std::string&)> report);

private:
    static GdkFilterReturn OnRootEvent(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    static gboolean OnCheck(gpointer data);
    static gboolean OnUnmap(GtkWidget* widget, GdkEvent* event, gpointer data);
    static gboolean OnShowAgain(gpointer data);
    static gboolean OnGrabBroken(GtkWidget* widget, GdkEventGrabBroken* event, gpointer data);
    static GdkFilterReturn OnWindowEvent(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    static gboolean OnDestroyedByOther(GtkWidget* widget, GdkEvent* event, gpointer data);
    static gboolean OnMakeAgain(gpointer data);
    void Check();
    void WatchRoot(bool watch);
    // Reads the window's own state and puts right what another program changed. Answers false
    // when the window is off the screen (being shown again): the rest of the look waits.
    bool KeepWhole(GdkDisplay* gdk_display, ::_XDisplay* display, unsigned long xid,
                   std::vector<unsigned long>& covering);
    // The window was destroyed by another program: made again as it was.
    void MakeAgain();
    // Writes the line unless the same was written lately (a program repeating its change).
    void ReportOnce(const std::string& key, const std::string& line);
    void ShowAgain();
    // Windows of other programs that skip the manager and stand over the window: put below it.
    void LowerUnmanagedOthers();
    void LowerUnmanagedOthersOf(GdkDisplay* gdk_display, ::_XDisplay* display, unsigned long xid);
    void Report(const std::string& line) const;

    GtkWidget* window_;
    std::function<bool()> wanted_;
    std::function<void()> restack_;
    std::function<void()> unmapped_;
    std::unique_ptr<GtkPointerHold> pointer_;
    gulong unmap_handler_ = 0;
    gulong broken_handler_ = 0;
    gulong destroy_handler_ = 0;
    guint make_again_source_ = 0;
    bool watching_window_ = false;
    guint show_source_ = 0;
    bool holding_ = false;
    bool watching_ = false;
    guint check_source_ = 0;
    bool check_is_heartbeat_ = false;
    // Raises are spaced out: a manager that keeps another window above (a panel it will not put
    // below a full-screen window) must not make the two fight without end.
    std::chrono::steady_clock::time_point last_raise_{};
    // When the window was last shown again after another program took it off the screen.
    std::chrono::steady_clock::time_point last_shown_again_{};
    // When the window was found taken off the screen (it waits for the manager from then).
    std::chrono::steady_clock::time_point show_asked_{};
    // The other programs' windows that covered the window lately.
    OffenceTracker offences_;
    // Where the lines go, folded.
    ReportFolder reports_;
    // Which windows of other programs stay over the window: the input method's.
    std::unique_ptr<InputMethodSparing> sparing_;
};

} // namespace dui
