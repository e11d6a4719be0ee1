#pragma once

// Keeps one GTK window of an X11 desktop in front while it holds the front (the exam window
// while the exam is locked; see IWindowHost::HoldFront): full screen, above, on every workspace,
// and whenever the desktop reports that another window took the focus or covers it, that the
// window was minimised, that "show desktop" is on or that another workspace is shown, the window
// asks the window manager for the front back (as a pager does, which every manager obeys). The
// rules are RepairsToHoldFront (front_rules.h); this class reads the desktop and applies them.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace dui {

// Shows a window the window manager minimised and gives it the focus, as a pager's activation
// does (managers that keep a minimised window mapped ignore a plain map request).
void ShowMinimisedWindow(GtkWidget* window);

class GtkFrontKeeper {
public:
    // `wanted`: whether the window wants to be seen now (its window is shown and not minimised);
    // a window that the program itself minimised is left alone. `restack`: puts the program's
    // own windows back in their order above it after a raise.
    GtkFrontKeeper(GtkWidget* window, std::function<bool()> wanted, std::function<void()> restack);
    ~GtkFrontKeeper();
    GtkFrontKeeper(const GtkFrontKeeper&) = delete;
    GtkFrontKeeper& operator=(const GtkFrontKeeper&) = delete;

    void Hold(bool hold);
    bool Holding() const { return holding_; }
    // Something that may have taken the front happened; the desktop is looked at shortly after
    // (several reports in a row are looked at once).
    void Nudge();

private:
    static GdkFilterReturn OnRootEvent(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    static gboolean OnCheck(gpointer data);
    void Check();
    void WatchRoot(bool watch);

    GtkWidget* window_;
    std::function<bool()> wanted_;
    std::function<void()> restack_;
    bool holding_ = false;
    bool watching_ = false;
    guint check_source_ = 0;
    bool check_is_heartbeat_ = false;
    // Raises are spaced out: a manager that keeps another window above (a panel it will not put
    // below a full-screen window) must not make the two fight without end.
    std::chrono::steady_clock::time_point last_raise_{};
    // How many looks in a row found another program's window over the window.
    int covered_looks_ = 0;
};

} // namespace dui
