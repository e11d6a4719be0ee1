/*
 * Reads the whole default X screen into a ScreenImage and blacks out every viewable window on the
 * exclusion list. One process-wide connection, guarded by its mutex for the whole capture, is
 * reopened only when DISPLAY changes. Through it the screen is read by a kept shared-memory image
 * when the server allows, else by a plain XGetImage copy. The exclusion list is copied under its
 * own lock before the windows are asked about, so that lock is not held during X round trips.
 */
#include "platform/screen/screen_capture.h"

#include "platform/x11/x_error_trap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qs::screen {

// Defined with the exclusion list; it answers a copy taken under the exclusion lock.
std::vector<unsigned long> CaptureExcludedWindows();

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// A capture asks about windows that may have gone away meanwhile: their errors are expected.
using ScopedErrorIgnore = qs::x11::ErrorTrap;

// The shared-memory image of the screen, made once per connection and size
// and kept: setting one up for every capture costs more than the read itself.
struct ShmScreen {
    XImage* ximage = nullptr;
    XShmSegmentInfo segment{};
    bool attached = false;

    void Release(Display* display) {
        if (attached) {
            XShmDetach(display, &segment);
            // The sync makes the server drop the segment before this process detaches it.
            XSync(display, False);
            attached = false;
        }
        if (ximage != nullptr) {
            if (segment.shmaddr != nullptr && segment.shmaddr != reinterpret_cast<char*>(-1)) {
                shmdt(segment.shmaddr);
            }
            // The data points into the shared segment, not into heap memory, so it is cleared
            // before XDestroyImage, which would otherwise free it.
            ximage->data = nullptr;
            XDestroyImage(ximage);
            ximage = nullptr;
        }
        segment = XShmSegmentInfo{};
    }
};

// One connection for the process's captures, kept open: a server whose last
// client leaves resets itself, and the next capture would find no display
// while it does. A changed DISPLAY opens a new connection.
struct CaptureConnection {
    std::mutex lock;
    std::string name;
    DisplayHandle display;
    ShmScreen shm;
    // Set when shared memory failed once; later captures go straight to XGetImage until the
    // connection is closed.
    bool shmRefused = false;

    ~CaptureConnection() { Close(); }
    void Close() {
        if (display) {
            shm.Release(display.get());
        }
        display.reset();
        name.clear();
        shmRefused = false;
    }
};

CaptureConnection& Connection() {
    static CaptureConnection connection;
    return connection;
}

// The connection for the current DISPLAY, or null; called with its lock held.
Display* ConnectedDisplay(CaptureConnection& connection) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        connection.Close();
        return nullptr;
    }
    if (!connection.display || connection.name != name) {
        connection.Close();
        connection.display.reset(XOpenDisplay(name));
        // A failed open leaves the name empty, so the next capture tries to open again.
        connection.name = connection.display ? name : "";
    }
    return connection.display.get();
}

bool SetUpShm(Display* display, Visual* visual, int depth, int width, int height, ShmScreen& shm) {
    if (!XShmQueryExtension(display)) {
        return false;
    }
    shm.ximage =
        XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                        &shm.segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (shm.ximage == nullptr) {
        return false;
    }
    const size_t size = static_cast<size_t>(shm.ximage->bytes_per_line) * shm.ximage->height;
    shm.segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm.segment.shmid < 0) {
        shm.Release(display);
        return false;
    }
    shm.segment.shmaddr = shm.ximage->data =
        static_cast<char*>(shmat(shm.segment.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes with the last detach,
    // whatever happens next.
    shmctl(shm.segment.shmid, IPC_RMID, nullptr);
    // The image data was already pointed at the result, so a failed attach leaves -1 there, which
    // Release knows not to detach.
    if (shm.segment.shmaddr == reinterpret_cast<char*>(-1)) {
        shm.Release(display);
        return false;
    }
    shm.segment.readOnly = False;
    {
        // The sync makes any error the attach provokes arrive while the trap is in place, instead
        // of at some later request.
        ScopedErrorIgnore ignore(display);
        shm.attached = XShmAttach(display, &shm.segment) != 0;
        XSync(display, False);
    }
    if (!shm.attached) {
        shm.Release(display);
        return false;
    }
    return true;
}

void TakeImage(const XImage* ximage, ScreenImage& image) {
    // Only the layout and pixels are copied; width and height were set by the caller from the
    // display.
    const size_t size = static_cast<size_t>(ximage->bytes_per_line) * ximage->height;
    image.bitsPerPixel = ximage->bits_per_pixel;
    image.stride = static_cast<size_t>(ximage->bytes_per_line);
    image.redMask = static_cast<uint32_t>(ximage->red_mask);
    image.greenMask = static_cast<uint32_t>(ximage->green_mask);
    image.blueMask = static_cast<uint32_t>(ximage->blue_mask);
    image.pixels.assign(reinterpret_cast<const uint8_t*>(ximage->data),
                        reinterpret_cast<const uint8_t*>(ximage->data) + size);
}

// The screen through shared memory; false when the server offers none (a
// remote display) or it cannot be set up.
bool ReadByShm(CaptureConnection& connection, Window root, Visual* visual, int depth, int width,
               int height, ScreenImage& image) {
    Display* display = connection.display.get();
    if (connection.shmRefused) {
        return false;
    }
    ShmScreen& shm = connection.shm;
    // A screen whose size changed needs an image of the new size; the kept segment is released
    // first.
    if (shm.ximage != nullptr && (shm.ximage->width != width || shm.ximage->height != height)) {
        shm.Release(display);
    }
    if (shm.ximage == nullptr && !SetUpShm(display, visual, depth, width, height, shm)) {
        connection.shmRefused = true;
        return false;
    }
    bool ok = false;
    {
        ScopedErrorIgnore ignore(display);
        ok = XShmGetImage(display, root, shm.ximage, 0, 0, AllPlanes) != 0;
    }
    if (ok) {
        TakeImage(shm.ximage, image);
    }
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
    TakeImage(ximage, image);
    // This image's data is its own heap memory, so destroying it frees the pixels just copied.
    XDestroyImage(ximage);
    return true;
}

void BlackOut(ScreenImage& image, int left, int top, int width, int height) {
    // The rectangle is clipped to the image; for left -10 and width 30, columns 0 to 19 are
    // cleared.
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(left + width, image.width);
    const int y1 = std::min(top + height, image.height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const size_t bytes = static_cast<size_t>(image.bitsPerPixel / 8);
    for (int y = y0; y < y1; y++) {
        // Zero bytes are black in every supported format, whatever its masks.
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
        // Windows that are gone, unmapped or under an unmapped parent are skipped; errors for
        // vanished windows are swallowed by the trap.
        if (!XGetWindowAttributes(display, window, &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        int x = 0, y = 0;
        Window child = 0;
        // This gives the root position of the window's inside corner, past its border.
        if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
            continue;
        }
        // The border is blacked out too: a window at x 100 with border 2 and width 50 clears
        // columns 98 to 151.
        BlackOut(image, x - attributes.border_width, y - attributes.border_width,
                 attributes.width + 2 * attributes.border_width,
                 attributes.height + 2 * attributes.border_width);
    }
}

} // namespace

bool CaptureScreen(ScreenImage& image, std::string& error) {
    // The pixel buffer is kept, so a caller that captures again reuses it.
    std::vector<uint8_t> pixels = std::move(image.pixels);
    // Every field but the buffer is reset, so a failed capture leaves no size or format from the
    // last one.
    image = ScreenImage();
    image.pixels = std::move(pixels);
    CaptureConnection& connection = Connection();
    std::lock_guard guard(connection.lock);
    Display* display = ConnectedDisplay(connection);
    if (display == nullptr) {
        error = "no X display";
        return false;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    image.width = DisplayWidth(display, screen);
    image.height = DisplayHeight(display, screen);
    if (image.width <= 0 || image.height <= 0) {
        error = "the screen has no size";
        return false;
    }
    // Shared memory is tried first; the plain read is used only when it fails.
    if (!ReadByShm(connection, root, DefaultVisual(display, screen), DefaultDepth(display, screen),
                   image.width, image.height, image) &&
        !ReadByGetImage(display, root, image.width, image.height, image)) {
        error = "the screen cannot be read";
        return false;
    }
    // A read can succeed with a pixel size ToBgr and WriteBmpFile cannot handle; such an image is
    // refused here.
    if (image.bitsPerPixel != 16 && image.bitsPerPixel != 24 && image.bitsPerPixel != 32) {
        error = "unsupported screen format";
        return false;
    }
    // Masking comes last, on the copied pixels, so the shared image itself is never written.
    MaskExcludedWindows(display, root, image);
    return true;
}

} // namespace qs::screen
