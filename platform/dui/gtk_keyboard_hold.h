#pragma once

// A GTK window that takes the desktop's keyboard (an active keyboard grab of the program's own
// connection): while it holds it, no key reaches another program or the window manager (its
// Alt+Tab, its workspace keys), and the keys come to this window. The grab ends when the window
// is hidden or minimised; a grab of the program's own (a popup menu of the page) may take its
// place for a while and is left alone. Asking again takes the keyboard back once it is free.
// Another window of the program that takes the keyboard takes it over from this one in one step.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace dui {

class GtkKeyboardHold {
public:
    explicit GtkKeyboardHold(GtkWidget* window);
    // Lets the keyboard go.
    ~GtkKeyboardHold();
    GtkKeyboardHold(const GtkKeyboardHold&) = delete;
    GtkKeyboardHold& operator=(const GtkKeyboardHold&) = delete;

    // hold: takes the keyboard unless this window or a popup of the program holds it already;
    // false lets it go. Answers whether the program holds the keyboard now.
    bool Hold(bool hold);
    // This window's grab is the one in force.
    bool Holding() const;
    // The desktop's root window takes the keyboard for the program (no other program nor the
    // window manager gets a key) or lets it go; a window's hold takes it over.
    static bool HoldInRoot(bool hold);
    // Another program took the window off the screen while it held the keyboard, and the window
    // is being shown again: the root window keeps the keyboard meanwhile, and the window takes it
    // back the moment it is mapped.
    void StandInWhileUnmapped();
    // The last try to take the keyboard (a window's or the root's) was refused because another
    // program holds it (its own grab of the whole keyboard), not because a window was not shown.
    static bool TakenByAnotherProgram();
    // The keyboard devices set apart from the desktop's keyboard now, by name. The X server sets
    // a device apart for as long as another program holds it for itself (an XInput2 grab of the
    // device: the desktop's keyboard, which this hold takes, then gets none of its keys), or
    // while it is made to float on its own; either way its keys reach the program only through
    // another program. Empty off X11.
    static std::vector<std::string> DevicesSetApart();

private:
    static gboolean OnGrabBroken(GtkWidget* widget, GdkEventGrabBroken* event, gpointer data);
    static gboolean OnUnmap(GtkWidget* widget, GdkEvent* event, gpointer data);
    static gboolean OnMap(GtkWidget* widget, GdkEvent* event, gpointer data);
    static void OnUnrealize(GtkWidget* widget, gpointer data);
    GdkDevice* Keyboard() const;
    // The window of the program's keyboard grab in force now (nullptr for none).
    GdkWindow* CurrentGrabWindow() const;
    // This window no longer holds the keyboard (its grab ended or another hold took it over).
    void Forget();

    GtkWidget* window_;
    gulong broken_handler_ = 0;
    gulong unmap_handler_ = 0;
    gulong map_handler_ = 0;
    gulong unrealize_handler_ = 0;
    // This window's grab is in force.
    bool held_ = false;
    // Another grab of the program (a popup) took its place: it is left alone until it ends.
    bool superseded_ = false;
    // The window held the keyboard when it was last unmapped, and no other hold took it since:
    // the window takes it back as soon as it is mapped again.
    bool held_at_unmap_ = false;
    // The root window keeps the keyboard for this window (StandInWhileUnmapped).
    bool stood_in_ = false;
};

} // namespace dui
