#pragma once

// The window tree as the X server keeps it: a window's parent and root, its children in the
// server's stacking order, and the ancestor a manager's frame is. Each question is a round trip
// to the server; a window may go at any time, so the caller holds its error trap meanwhile and
// takes an empty answer as "gone".

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace qs::x11 {

// How many levels a walk up the tree goes before it gives up: real frames are a few levels deep,
// and a tree that keeps changing under the walk must not keep it going.
constexpr int kDeepestWindowTree = 16;

// Where a window hangs: the root of its screen and its parent (None for a root).
struct TreeLinks {
    Window root = None;
    Window parent = None;
};

// The window's links; none when the window is gone.
std::optional<TreeLinks> LinksOf(Display* display, Window window);

// The window's children, bottom first (the server's stacking order); empty when it has none or
// is gone.
std::vector<Window> ChildrenOf(Display* display, Window window);

// The window's ancestor that is a child of the root (the window itself when it is one): its
// frame, where a manager gave it one. None when the window or one above it is gone, or when the
// root lies more than kDeepestWindowTree levels up.
Window TopLevelOf(Display* display, Window window);

} // namespace qs::x11
