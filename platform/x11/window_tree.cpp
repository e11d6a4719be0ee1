#include "platform/x11/window_tree.h"

namespace qs::x11 {

namespace {

// One XQueryTree, its list of children kept only when asked for.
bool QueryTree(Display* display, Window window, TreeLinks& links, std::vector<Window>* children) {
    Window* list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &links.root, &links.parent, &list, &count) == 0) {
        return false;
    }
    if (list != nullptr) {
        if (children != nullptr) {
            children->assign(list, list + count);
        }
        XFree(list);
    }
    return true;
}

} // namespace

std::optional<TreeLinks> LinksOf(Display* display, Window window) {
    TreeLinks links;
    if (!QueryTree(display, window, links, nullptr)) {
        return std::nullopt;
    }
    return links;
}

std::vector<Window> ChildrenOf(Display* display, Window window) {
    TreeLinks links;
    std::vector<Window> children;
    QueryTree(display, window, links, &children);
    return children;
}

Window TopLevelOf(Display* display, Window window) {
    Window current = window;
    for (int depth = 0; depth < kDeepestWindowTree; ++depth) {
        const std::optional<TreeLinks> links = LinksOf(display, current);
        if (!links) {
            return None;
        }
        if (links->parent == None || links->parent == links->root) {
            return current;
        }
        current = links->parent;
    }
    return None;
}

} // namespace qs::x11
