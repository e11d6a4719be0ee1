#pragma once

// What the front keeper reads of an X desktop: properties, the window tree and the X server's
// own stacking, without changing anything. Every question is a round trip (or several) to the X
// server; the caller traps the errors of the connection meanwhile (a window may go at any time).

#include "platform/dui/whole_window_rules.h"

#include <string>
#include <vector>

struct _XDisplay;

namespace dui {

class XDesktopReader {
public:
    explicit XDesktopReader(::_XDisplay* display) : display_(display) {}

    ::_XDisplay* Connection() const { return display_; }
    unsigned long Root() const;
    unsigned long AtomOf(const char* name) const;
    // A list property of the window (atoms, windows, cardinals); empty when it has none.
    std::vector<unsigned long> ListProperty(unsigned long window, unsigned long property,
                                            unsigned long type) const;
    std::vector<unsigned long> ListProperty(unsigned long window, const char* property,
                                            unsigned long type) const;
    // The window's ancestor that is a child of the root: its frame, where the manager gave it
    // one. None (0) when the window is gone.
    unsigned long TopLevelOf(unsigned long window) const;
    // The client window in a frame of the manager (the one with WM_STATE), 0 when there is none
    // within `depth` levels.
    unsigned long ClientOf(unsigned long window, int depth) const;
    // The children of the root, bottom first: the X server's own stacking order.
    std::vector<unsigned long> RootChildren() const;
    // Where the window hangs: under the root, in the manager's frame (every window between it
    // and the root made by the manager's connection, which also made its
    // _NET_SUPPORTING_WM_CHECK window), or in another program's window. `holder`: the other
    // program's window it is in.
    WindowParent ParentOf(unsigned long window, unsigned long& holder) const;
    // Whether the window is of the type the desktop shows notifications with.
    bool IsNotification(unsigned long window) const;

private:
    ::_XDisplay* display_;
};

// "0x…", as the keeper's lines name windows.
std::string Hex(unsigned long xid);
// "W×H at X,Y" as the keeper's lines write a place.
std::string Geometry(int x, int y, int width, int height);

} // namespace dui
