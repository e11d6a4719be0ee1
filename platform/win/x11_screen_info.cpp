#include "platform/win/screen_info.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// The DPI the desktop asks programs to use (the Xft.dpi resource), else the one the screen's
// physical size gives, else 96.
int ReadDpi(Display* display) {
    if (const char* resources = XResourceManagerString(display); resources != nullptr) {
        XrmInitialize();
        XrmDatabase database = XrmGetStringDatabase(resources);
        if (database != nullptr) {
            char* type = nullptr;
            XrmValue value{};
            int dpi = 0;
            if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) &&
                value.addr != nullptr) {
                dpi = static_cast<int>(std::lround(std::strtod(value.addr, nullptr)));
            }
            XrmDestroyDatabase(database);
            if (dpi > 0) {
                return dpi;
            }
        }
    }
    const int screen = DefaultScreen(display);
    const int width_mm = DisplayWidthMM(display, screen);
    if (width_mm > 0) {
        return static_cast<int>(std::lround(DisplayWidth(display, screen) * 25.4 / width_mm));
    }
    return 96;
}

class X11ScreenInfo : public IScreenInfo {
public:
    X11ScreenInfo(DisplayHandle display, SIZE size, int dpi)
        : display_(std::move(display)), size_(size), dpi_(dpi) {}
    SIZE PrimaryScreenSize() const override { return size_; }
    int MainMonitorDpi() const override { return dpi_; }

    // Asked on the provider's own connection, so any thread may ask.
    bool CursorPos(POINT* point) const override {
        std::lock_guard lock(mutex_);
        Window root_return = 0;
        Window child_return = 0;
        int root_x = 0;
        int root_y = 0;
        int win_x = 0;
        int win_y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root_return,
                           &child_return, &root_x, &root_y, &win_x, &win_y, &mask)) {
            return false;
        }
        *point = {root_x, root_y};
        return true;
    }

private:
    DisplayHandle display_;
    SIZE size_;
    int dpi_;
    mutable std::mutex mutex_;
};

} // namespace

std::unique_ptr<IScreenInfo> CreateX11ScreenInfo() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    DisplayHandle display(XOpenDisplay(name));
    if (!display) {
        return nullptr;
    }
    const int screen = DefaultScreen(display.get());
    const SIZE size{DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
    const int dpi = ReadDpi(display.get());
    return std::make_unique<X11ScreenInfo>(std::move(display), size, dpi);
}
