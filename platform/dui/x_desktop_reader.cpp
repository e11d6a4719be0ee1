#include "platform/dui/x_desktop_reader.h"

#include "platform/dui/x_client_ids.h"
#include "platform/x11/window_property.h"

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
    Window current = window;
    for (int depth = 0; depth < 16; ++depth) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, current, &root, &parent, &children, &count) == 0) {
            return None;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == None || parent == root) {
            return current;
        }
        current = parent;
    }
    return None;
}

unsigned long XDesktopReader::ClientOf(unsigned long window, int depth) const {
    const Atom wm_state = AtomOf("WM_STATE");
    if (!ListProperty(window, wm_state, wm_state).empty()) {
        return window;
    }
    if (depth == 0) {
        return None;
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(display_, window, &root, &parent, &children, &count) != 0 &&
        children != nullptr) {
        for (unsigned int i = 0; i < count && found == None; ++i) {
            found = ClientOf(children[i], depth - 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::vector<unsigned long> XDesktopReader::RootChildren() const {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<unsigned long> order;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0 &&
        children != nullptr) {
        order.assign(children, children + count);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return order;
}

WindowParent XDesktopReader::ParentOf(unsigned long xid, unsigned long& holder) const {
    holder = None;
    const auto check = ListProperty(Root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    const unsigned long manager = check.empty() ? 0 : ClientBaseOf(display_, check.front());
    Window current = xid;
    for (int depth = 0; depth < 16; ++depth) {
        Window tree_root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, current, &tree_root, &parent, &children, &count) == 0) {
            return depth == 0 ? WindowParent::Root : WindowParent::ManagersFrame;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == None || parent == tree_root) {
            return depth == 0 ? WindowParent::Root : WindowParent::ManagersFrame;
        }
        // Without a manager's check window nobody can be told apart: a parent is taken for a
        // frame.
        if (manager != 0 && ClientBaseOf(display_, parent) != manager) {
            holder = parent;
            return WindowParent::AnotherProgram;
        }
        current = parent;
    }
    return WindowParent::ManagersFrame;
}

bool XDesktopReader::IsNotification(unsigned long window) const {
    const auto types = ListProperty(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    return std::find(types.begin(), types.end(), AtomOf("_NET_WM_WINDOW_TYPE_NOTIFICATION")) !=
           types.end();
}

std::string Hex(unsigned long xid) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", xid);
    return text;
}

std::string Geometry(int x, int y, int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," +
           std::to_string(y);
}

} // namespace dui
