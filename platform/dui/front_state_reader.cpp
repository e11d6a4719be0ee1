/*
 * Reads the desktop's state for the front keeper from X properties and the window tree. Covering
 * walks the manager's stacking list and then the server's root child order, collecting viewable
 * windows of other programs above the window. Read fills the FrontState fields that come from the
 * manager's properties. ForeignInside descends through the program's own child windows and
 * collects other programs' mapped windows inside them. Windows that GDK knows on this display
 * count as the program's own, and windows the input-method sparing spares are never reported as
 * foreign.
 */
#include "platform/dui/front_state_reader.h"

#include "platform/dui/input_method_sparing.h"
#include "platform/dui/x_client_ids.h"
#include "platform/x11/window_tree.h"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace dui {

namespace {

bool Contains(const std::vector<unsigned long>& list, unsigned long value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// GDK knows only the windows made through this program's own display connection, and 0 is never
// one of them.
bool IsOwnWindow(GdkDisplay* display, unsigned long xid) {
    return xid != 0 && gdk_x11_window_lookup_for_display(display, xid) != nullptr;
}

FrontStateReader::FrontStateReader(GdkDisplay* gdk_display, ::_XDisplay* display,
                                   InputMethodSparing& sparing)
    : gdk_display_(gdk_display), desktop_(display), sparing_(sparing) {}

// _NET_CLIENT_LIST_STACKING runs from bottom to top, so every window after the window's own entry
// is above it. If the window is not in the list, this pass finds nothing.
std::vector<unsigned long> FrontStateReader::Covering(unsigned long xid) const {
    Display* display = desktop_.Connection();
    const auto stacking =
        desktop_.ListProperty(desktop_.Root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    const auto self = std::find(stacking.begin(), stacking.end(), xid);
    std::vector<unsigned long> covering;
    if (self != stacking.end()) {
        for (auto it = self + 1; it != stacking.end(); ++it) {
            XWindowAttributes attributes{};
            if (!IsOwnWindow(gdk_display_, *it) &&
                XGetWindowAttributes(display, *it, &attributes) != 0 &&
                attributes.map_state == IsViewable && !sparing_.Spares(display, *it)) {
                covering.push_back(*it);
            }
        }
    }
    // The X server's own order too: a manager may stack the frames otherwise than its list says.
    if (const Window frame = desktop_.TopLevelOf(xid); frame != None) {
        const std::vector<unsigned long> order = desktop_.RootChildren();
        const auto at = std::find(order.begin(), order.end(), frame);
        // The root's children come in the same bottom-to-top order. If the window's frame is not
        // among them, the loop starts at the end and finds nothing.
        for (auto it = at == order.end() ? order.end() : at + 1; it != order.end(); ++it) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, *it, &attributes) == 0 ||
                attributes.override_redirect || attributes.map_state != IsViewable) {
                continue;
            }
            const Window client = desktop_.ClientOf(*it, 3);
            // Frames above are mapped back to their client windows, and a client already found in
            // the manager's list is not added a second time. The client must be viewable itself,
            // not only its frame.
            if (client != None && !IsOwnWindow(gdk_display_, client) &&
                !Contains(covering, client) && !sparing_.Spares(display, client) &&
                XGetWindowAttributes(display, client, &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                covering.push_back(client);
            }
        }
    }
    return covering;
}

FrontState FrontStateReader::Read(unsigned long xid, unsigned long& active_window) const {
    Display* display = desktop_.Connection();
    const Window root = desktop_.Root();
    const Atom wm_state = desktop_.AtomOf("WM_STATE");
    FrontState state;
    // The fields other_above, covered_before and came_back are left at their defaults for the
    // caller to fill.
    const auto states = desktop_.ListProperty(xid, "_NET_WM_STATE", XA_ATOM);
    state.fullscreen = Contains(states, desktop_.AtomOf("_NET_WM_STATE_FULLSCREEN"));
    state.above = Contains(states, desktop_.AtomOf("_NET_WM_STATE_ABOVE"));
    const auto icccm = desktop_.ListProperty(xid, wm_state, wm_state);
    state.iconified = Contains(states, desktop_.AtomOf("_NET_WM_STATE_HIDDEN")) ||
                      (!icccm.empty() && icccm.front() == IconicState);
    const auto desktop = desktop_.ListProperty(xid, "_NET_WM_DESKTOP", XA_CARDINAL);
    if (!desktop.empty()) {
        // Masking to 32 bits makes the all-workspaces value compare equal to kAllDesktops however
        // the 32-bit property value was widened into unsigned long.
        state.window_desktop = desktop.front() & 0xFFFFFFFFul;
    }
    state.sticky = Contains(states, desktop_.AtomOf("_NET_WM_STATE_STICKY")) ||
                   state.window_desktop == kAllDesktops;
    const auto current = desktop_.ListProperty(root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    if (!current.empty()) {
        state.current_desktop = current.front();
    }
    const auto showing = desktop_.ListProperty(root, "_NET_SHOWING_DESKTOP", XA_CARDINAL);
    state.showing_desktop = !showing.empty() && showing.front() != 0;
    const auto active = desktop_.ListProperty(root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // With no active window reported, active_window is 0, which IsOwnWindow rejects, so
    // active_is_own is false.
    active_window = active.empty() ? 0 : active.front();
    state.active_is_own = IsOwnWindow(gdk_display_, active_window);
    const auto stacking = desktop_.ListProperty(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    const auto self = std::find(stacking.begin(), stacking.end(), xid);
    // Only entries below the window in the stacking list are searched, and none are when the
    // window is not listed. The loop stops at the first viewable dialog of the program that is
    // transient for this window.
    for (auto it = stacking.begin(); it != self && self != stacking.end(); ++it) {
        Window owner = None;
        XWindowAttributes attributes{};
        if (IsOwnWindow(gdk_display_, *it) && XGetTransientForHint(display, *it, &owner) != 0 &&
            owner == xid && XGetWindowAttributes(display, *it, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            state.own_dialog_below = true;
            break;
        }
    }
    return state;
}

std::vector<unsigned long> FrontStateReader::ForeignInside(unsigned long window, int depth) const {
    std::vector<unsigned long> found;
    ForeignInside(window, OwnClientBase(desktop_.Connection()), depth, found);
    return found;
}

void FrontStateReader::ForeignInside(unsigned long window, unsigned long own, int depth,
                                     std::vector<unsigned long>& found) const {
    Display* display = desktop_.Connection();
    for (const Window child : qs::x11::ChildrenOf(display, window)) {
        // A child from the program's own client base is looked through, one level fewer each time,
        // and is never reported itself. At depth 0, the children of own windows are not searched.
        if (ClientBaseOf(display, child) == own) {
            if (depth > 0) {
                ForeignInside(child, own, depth - 1, found);
            }
            continue;
        }
        XWindowAttributes attributes{};
        // IsUnmapped excludes only unmapped windows, so a mapped window under an unmapped parent
        // still counts. A foreign window is reported whole and not searched inside.
        if (XGetWindowAttributes(display, child, &attributes) != 0 &&
            attributes.map_state != IsUnmapped && !sparing_.Spares(display, child)) {
            found.push_back(child);
        }
    }
}

} // namespace dui
