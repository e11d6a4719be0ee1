#include "platform/screen/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qs::screen {

std::vector<unsigned long> CaptureExcludedWindows();

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Xlib's error handler is one for the process: ours is in place only while a
// capture asks about windows that may have gone away meanwhile.
std::mutex& ErrorHandlerLock() {
    static std::mutex lock;
    return lock;
}
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

class ScopedErrorIgnore {
public:
    explicit ScopedErrorIgnore(Display* display) : display_(display), lock_(ErrorHandlerLock()) {
        XSync(display_, False);
        previous_ = XSetErrorHandler(&IgnoreXError);
    }
    ~ScopedErrorIgnore() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }

private:
    Display* display_;
    std::lock_guard<std::mutex> lock_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// A shared-memory image of the root window; false when the server offers no
// shared memory (a remote display) or it cannot be set up.
bool ReadByShm(Display* display, Window root, Visual* visual, int depth, int width, int height,
               ScreenImage& image) {
    if (!XShmQueryExtension(display)) {
        return false;
    }
    XShmSegmentInfo segment{};
    XImage* ximage =
        XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &segment, width, height);
    if (ximage == nullptr) {
        return false;
    }
    const size_t size = static_cast<size_t>(ximage->bytes_per_line) * ximage->height;
    segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(ximage);
        return false;
    }
    segment.shmaddr = ximage->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes with the last detach,
    // whatever happens next.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
        ximage->data = nullptr;
        XDestroyImage(ximage);
        return false;
    }
    segment.readOnly = False;
    bool ok = false;
    {
        ScopedErrorIgnore ignore(display);
        ok = XShmAttach(display, &segment) != 0;
        XSync(display, False);
        if (ok) {
            ok = XShmGetImage(display, root, ximage, 0, 0, AllPlanes) != 0;
            XShmDetach(display, &segment);
        }
    }
    if (ok) {
        image.bitsPerPixel = ximage->bits_per_pixel;
        image.stride = static_cast<size_t>(ximage->bytes_per_line);
        image.redMask = static_cast<uint32_t>(ximage->red_mask);
        image.greenMask = static_cast<uint32_t>(ximage->green_mask);
        image.blueMask = static_cast<uint32_t>(ximage->blue_mask);
        image.pixels.assign(reinterpret_cast<uint8_t*>(ximage->data),
                            reinterpret_cast<uint8_t*>(ximage->data) + size);
    }
    shmdt(segment.shmaddr);
    ximage->data = nullptr;
    XDestroyImage(ximage);
    return ok;
}

bool ReadByGetImage(Display* display, Window root, int width, int height, ScreenImage& image) {
    XImage* ximage = nullptr;
    {
        ScopedErrorIgnore ignore(display);
        ximage = XGetImage(display, root, 0, 0, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
    }
    if (ximage == nullptr) {
        return false;
    }
    const size_t size = static_cast<size_t>(ximage->bytes_per_line) * ximage->height;
    image.bitsPerPixel = ximage->bits_per_pixel;
    image.stride = static_cast<size_t>(ximage->bytes_per_line);
    image.redMask = static_cast<uint32_t>(ximage->red_mask);
    image.greenMask = static_cast<uint32_t>(ximage->green_mask);
    image.blueMask = static_cast<uint32_t>(ximage->blue_mask);
    image.pixels.assign(reinterpret_cast<uint8_t*>(ximage->data),
                        reinterpret_cast<uint8_t*>(ximage->data) + size);
    XDestroyImage(ximage);
    return true;
}

void BlackOut(ScreenImage& image, int left, int top, int width, int height) {
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(left + width, image.width);
    const int y1 = std::min(top + height, image.height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const size_t bytes = static_cast<size_t>(image.bitsPerPixel / 8);
    for (int y = y0; y < y1; y++) {
        std::memset(image.pixels.data() + image.stride * y + bytes * x0, 0, bytes * (x1 - x0));
    }
}

void MaskExcludedWindows(Display* display, Window root, ScreenImage& image) {
    const std::vector<unsigned long> windows = CaptureExcludedWindows();
    if (windows.empty()) {
        return;
    }
    ScopedErrorIgnore ignore(display);
    for (unsigned long window : windows) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
            continue;
        }
        BlackOut(image, x - attributes.border_width, y - attributes.border_width,
                 attributes.width + 2 * attributes.border_width,
                 attributes.height + 2 * attributes.border_width);
    }
}

} // namespace

bool CaptureScreen(ScreenImage& image, std::string& error) {
    image = ScreenImage();
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) {
        error = "no X display";
        return false;
    }
    const int screen = DefaultScreen(display.get());
    const Window root = RootWindow(display.get(), screen);
    image.width = DisplayWidth(display.get(), screen);
    image.height = DisplayHeight(display.get(), screen);
    if (image.width <= 0 || image.height <= 0) {
        error = "the screen has no size";
        return false;
    }
    if (!ReadByShm(display.get(), root, DefaultVisual(display.get(), screen),
                   DefaultDepth(display.get(), screen), image.width, image.height, image) &&
        !ReadByGetImage(display.get(), root, image.width, image.height, image)) {
        error = "the screen cannot be read";
        return false;
    }
    if (image.bitsPerPixel != 16 && image.bitsPerPixel != 24 && image.bitsPerPixel != 32) {
        error = "unsupported screen format";
        return false;
    }
    MaskExcludedWindows(display.get(), root, image);
    return true;
}

} // namespace qs::screen
