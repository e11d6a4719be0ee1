/*
 * Reads an X desktop through Xlib and the x11 helpers, changing nothing. ClientOf searches down
 * the tree for the window that carries WM_STATE. ParentOf walks up from a window, comparing each
 * parent's id base with that of the manager's check window, to tell the manager's frames from
 * another program's windows. Hex and Geometry write windows and places for the keeper's lines.
 */
#include "platform/dui/x_desktop_reader.h"

#include "platform/dui/x_client_ids.h"
#include "platform/x11/window_property.h"
#include "platform/x11/window_tree.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>

namespace dui {

unsigned long XDesktopReader::Root() const {
    return DefaultRootWindow(display_);
}

unsigned long XDesktopReader::AtomOf(const char* name) const {
    return XInternAtom(display_, name, False);
}

std::vector<unsigned long> XDesktopReader::ListProperty(unsigned long window,
                                                        unsigned long property,
                                                        unsigned long type) const {
    return qs::x11::ReadListProperty(display_, window, property, type);
}

std::vector<unsigned long> XDesktopReader::ListProperty(unsigned long window, const char* property,
                                                        unsigned long type) const {
    return ListProperty(window, AtomOf(property), type);
}

unsigned long XDesktopReader::TopLevelOf(unsigned long window) const {
    return qs::x11::TopLevelOf(display_, window);
}

// Depth first: the window itself, then each child in the order ChildrenOf gives, each searched
// with one level less. Depth 0 checks only the window, and depth 1 also its direct children.
unsigned long XDesktopReader::ClientOf(unsigned long window, int depth) const {
    const Atom wm_state = AtomOf("WM_STATE");
    // WM_STATE's property type is the WM_STATE atom itself.
    if (!ListProperty(window, wm_state, wm_state).empty()) {
        return window;
    }
    if (depth == 0) {
        return None;
    }
    for (const Window child : qs::x11::ChildrenOf(display_, window)) {
        if (const unsigned long found = ClientOf(child, depth - 1); found != None) {
            return found;
        }
    }
    return None;
}

std::vector<unsigned long> XDesktopReader::RootChildren() const {
    return qs::x11::ChildrenOf(display_, DefaultRootWindow(display_));
}

WindowParent XDesktopReader::ParentOf(unsigned long xid, unsigned long& holder) const {
    holder = None;
    const auto check = ListProperty(Root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    // The manager's connection is known by the id base of its check window. It is 0 when the root
    // has no such property.
    const unsigned long manager = check.empty() ? 0 : ClientBaseOf(display_, check.front());
    Window current = xid;
    for (int depth = 0; depth < qs::x11::kDeepestWindowTree; ++depth) {
        const std::optional<qs::x11::TreeLinks> links = qs::x11::LinksOf(display_, current);
        // Reached when the window is gone or its parent is the root. At depth 0 the window hangs
        // under the root; later, every window walked so far was the manager's, so it is in a
        // frame.
        if (!links || links->parent == None || links->parent == links->root) {
            return depth == 0 ? WindowParent::Root : WindowParent::ManagersFrame;
        }
        const Window parent = links->parent;
        // Without a manager's check window nobody can be told apart: a parent is taken for a
        // frame.
        if (manager != 0 && ClientBaseOf(display_, parent) != manager) {
            holder = parent;
            return WindowParent::AnotherProgram;
        }
        current = parent;
    }
    // A tree deeper than the limit is taken for the manager's frame.
    return WindowParent::ManagersFrame;
}

bool XDesktopReader::IsNotification(unsigned long window) const {
    const auto types = ListProperty(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    return std::find(types.begin(), types.end(), AtomOf("_NET_WM_WINDOW_TYPE_NOTIFICATION")) !=
           types.end();
}

std::string Hex(unsigned long xid) {
    char text[32];
    // For example, 4096 gives "0x1000".
    std::snprintf(text, sizeof text, "0x%lx", xid);
    return text;
}

std::string Geometry(int x, int y, int width, int height) {
    // Geometry(10, 20, 640, 480) gives "640x480 at 10,20".
    return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," +
           std::to_string(y);
}

} // namespace dui
