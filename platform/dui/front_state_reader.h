#pragma once

// Reads what the front keeper needs to know of the desktop at one look: the other programs'
// windows over its window (in the manager's list and in the X server's own order), the window's
// state as the manager reports it (front_rules.h), and the windows of other programs inside it.
// Windows the input method's sparing spares are no other program's.

#include "platform/dui/front_rules.h"
#include "platform/dui/x_desktop_reader.h"

#include <gtk/gtk.h>

#include <vector>

namespace dui {

class InputMethodSparing;

// A window of this program (of its display connection): the window itself, its dialogs, the
// message boxes.
bool IsOwnWindow(GdkDisplay* display, unsigned long xid);

class FrontStateReader {
public:
    FrontStateReader(GdkDisplay* gdk_display, ::_XDisplay* display, InputMethodSparing& sparing);

    const XDesktopReader& Desktop() const { return desktop_; }
    // The managed windows of other programs over the window `xid`, viewable.
    std::vector<unsigned long> Covering(unsigned long xid) const;
    // The window's state as the manager reports it (all but other_above, covered_before and
    // came_back). `active_window`: the window the manager says is active.
    FrontState Read(unsigned long xid, unsigned long& active_window) const;
    // The mapped windows of other programs inside the window, searched through the program's
    // own windows in it `depth` levels deep (another program's window is taken out whole, with
    // what is inside it).
    std::vector<unsigned long> ForeignInside(unsigned long window, int depth) const;

private:
    void ForeignInside(unsigned long window, unsigned long own, int depth,
                       std::vector<unsigned long>& found) const;

    GdkDisplay* gdk_display_;
    XDesktopReader desktop_;
    InputMethodSparing& sparing_;
};

} // namespace dui
