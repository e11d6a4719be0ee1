/*
 * Reads and changes the X screen's output layout and its RandR monitors through Xlib and the
 * XRandR extension. Every public call opens its own connection through Open and closes it on
 * return, so calls share nothing but the display name. Apply reads the outputs with ReadOutputs
 * and merges the wanted changes into that state. It then sizes the screen to fit, and under a
 * server grab it saves the CRTC state, turns all CRTCs off, resizes the screen and gives each
 * active output a CRTC; on any refusal PutBack restores the saved state before the grab ends.
 * AddMonitor and DeleteMonitor follow a change with TellScreenChanged, and MakeXrandrBackend
 * admits only servers offering RandR 1.5 or newer.
 */
#include "platform/display/display_backend.h"

#include "platform/x11/x_error_trap.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qs::display {
namespace {

// These deleters let unique_ptr hand each Xlib or XRandR allocation back to its own free function
// on every return path, including the early error returns below.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputInfoFree {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct CrtcInfoFree {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;
using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, OutputInfoFree>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;

// Computes the refresh rate in millihertz from the mode timings: the dot clock times 1000, divided
// by the pixels per frame. A mode with a zero horizontal or vertical total yields 0 instead of
// dividing by zero.
int RefreshMhz(const XRRModeInfo& mode) {
    if (mode.hTotal == 0 || mode.vTotal == 0) {
        return 0;
    }
    double lines = mode.vTotal;
    // Double scan draws each line twice and interlace shows half the lines per field, so the
    // effective line count is doubled or halved before dividing.
    if (mode.modeFlags & RR_DoubleScan) {
        lines *= 2;
    }
    if (mode.modeFlags & RR_Interlace) {
        lines /= 2;
    }
    // Example: a dot clock of 148500000 with hTotal 2200 and vTotal 1125 gives 148500000 * 1000 /
    // 2475000 = 60000, that is 60 Hz; the cast truncates any fraction.
    return static_cast<int>(static_cast<double>(mode.dotClock) * 1000.0 /
                            (static_cast<double>(mode.hTotal) * lines));
}

Rotation FromRandr(::Rotation rotation) {
    // Only the low four bits, the rotation bits, are compared, so reflection flags are dropped; a
    // value with no single rotation bit set reads as Normal.
    switch (rotation & 0xf) {
    case RR_Rotate_90:
        return Rotation::Left;
    case RR_Rotate_180:
        return Rotation::Inverted;
    case RR_Rotate_270:
        return Rotation::Right;
    default:
        return Rotation::Normal;
    }
}

::Rotation ToRandr(Rotation rotation) {
    // Maps back to a plain RandR rotation with no reflection; Normal and any other value give
    // RR_Rotate_0.
    switch (rotation) {
    case Rotation::Left:
        return RR_Rotate_90;
    case Rotation::Inverted:
        return RR_Rotate_180;
    case Rotation::Right:
        return RR_Rotate_270;
    default:
        return RR_Rotate_0;
    }
}

// What the display server shows, CRTC by CRTC, as a failed change must leave it.
struct CrtcState {
    RRCrtc crtc = None;
    RRMode mode = None;
    int x = 0;
    int y = 0;
    ::Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
};
// The screen size in pixels and millimetres, the primary output and each CRTC that was showing a
// mode: enough for PutBack to rebuild the picture.
struct ServerLayout {
    int width = 0;
    int height = 0;
    int mm_width = 0;
    int mm_height = 0;
    RROutput primary = None;
    std::vector<CrtcState> crtcs;
};

// Reads the screen size from the connection's screen data and each CRTC from the server. CRTCs
// whose info cannot be read, or that show no mode, are left out; PutBack turns every CRTC off
// before it re-enables only the listed ones.
ServerLayout ReadServerLayout(Display* dpy, XRRScreenResources* resources) {
    ServerLayout layout;
    const int screen = DefaultScreen(dpy);
    layout.width = DisplayWidth(dpy, screen);
    layout.height = DisplayHeight(dpy, screen);
    layout.mm_width = DisplayWidthMM(dpy, screen);
    layout.mm_height = DisplayHeightMM(dpy, screen);
    layout.primary = XRRGetOutputPrimary(dpy, DefaultRootWindow(dpy));
    for (int i = 0; i < resources->ncrtc; ++i) {
        CrtcInfoPtr info(XRRGetCrtcInfo(dpy, resources, resources->crtcs[i]));
        if (!info || info->mode == None) {
            continue;
        }
        layout.crtcs.push_back(
            {resources->crtcs[i], info->mode, info->x, info->y, info->rotation,
             std::vector<RROutput>(info->outputs, info->outputs + info->noutput)});
    }
    return layout;
}

// Turns off every CRTC by giving it no mode and no outputs; the returned statuses are ignored
// here.
void DisableCrtcs(Display* dpy, XRRScreenResources* resources) {
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRSetCrtcConfig(dpy, resources, resources->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0,
                         nullptr, 0);
    }
}

// Puts back what ReadServerLayout read, after a change failed half-way. False when the server
// refused part of it.
bool PutBack(Display* dpy, XRRScreenResources* resources, ServerLayout& layout,
             qs::x11::ErrorTrap& trap) {
    // The serial of the first request sent below, so that ErrorsSince counts only errors caused by
    // this restore and not those of the failed change before it.
    const unsigned long first = NextRequest(dpy);
    DisableCrtcs(dpy, resources);
    const Window root = DefaultRootWindow(dpy);
    // A zero size means none was read, and the screen size is then left alone; the physical size
    // is kept at 1 mm or more.
    if (layout.width > 0 && layout.height > 0) {
        XRRSetScreenSize(dpy, root, layout.width, layout.height, std::max(layout.mm_width, 1),
                         std::max(layout.mm_height, 1));
    }
    bool ok = true;
    // The call comes before && ok so that every CRTC is still restored after one fails; with ok
    // first, short-circuiting would skip the rest.
    for (CrtcState& crtc : layout.crtcs) {
        ok = XRRSetCrtcConfig(dpy, resources, crtc.crtc, CurrentTime, crtc.x, crtc.y, crtc.mode,
                              crtc.rotation, crtc.outputs.data(),
                              static_cast<int>(crtc.outputs.size())) == RRSetConfigSuccess &&
             ok;
    }
    // Sets the saved primary even when it was None, so a primary chosen by the failed change does
    // not survive.
    XRRSetOutputPrimary(dpy, root, layout.primary);
    return ok && trap.ErrorsSince(first).empty();
}

// Holds only the display name and owns no connection between calls.
class XrandrBackend final : public DisplayBackend {
public:
    explicit XrandrBackend(std::string name) : name_(std::move(name)) {}

    // Lists the monitors the server reports as active, with each monitor's output names looked up
    // through the current screen resources. On failure it returns false with a message and leaves
    // monitors empty.
    bool Monitors(std::vector<MonitorInfo>& monitors, std::string& error) override {
        monitors.clear();
        DisplayPtr display = Open(error);
        if (!display) {
            return false;
        }
        int count = 0;
        ResourcesPtr resources(
            XRRGetScreenResourcesCurrent(display.get(), DefaultRootWindow(display.get())));
        if (!resources) {
            error = "XRRGetScreenResourcesCurrent failed";
            return false;
        }
        XRRMonitorInfo* list =
            XRRGetMonitors(display.get(), DefaultRootWindow(display.get()), True, &count);
        // XRRGetMonitors may return no list when there are no monitors; only a null list with a
        // nonzero count is treated as a failure.
        if (list == nullptr && count != 0) {
            error = "XRRGetMonitors failed";
            return false;
        }
        for (int i = 0; i < count; ++i) {
            MonitorInfo monitor;
            char* atom = XGetAtomName(display.get(), list[i].name);
            // An atom whose name cannot be fetched gives an empty name rather than failing the
            // whole list.
            monitor.name = atom != nullptr ? atom : "";
            if (atom != nullptr) {
                XFree(atom);
            }
            monitor.rect = {list[i].x, list[i].y, list[i].width, list[i].height};
            monitor.primary = list[i].primary != 0;
            monitor.automatic = list[i].automatic != 0;
            monitor.width_mm = list[i].mwidth;
            monitor.height_mm = list[i].mheight;
            for (int o = 0; o < list[i].noutput; ++o) {
                // Outputs whose info cannot be read are skipped, so a monitor may list fewer names
                // than it has outputs.
                OutputInfoPtr info(
                    XRRGetOutputInfo(display.get(), resources.get(), list[i].outputs[o]));
                if (info) {
                    monitor.outputs.emplace_back(info->name, info->nameLen);
                }
            }
            monitors.push_back(std::move(monitor));
        }
        if (list != nullptr) {
            XRRFreeMonitors(list);
        }
        return true;
    }

    // Removes the monitor whose name atom matches; any X error caught while the request runs turns
    // into a false return with a message.
    bool DeleteMonitor(const std::string& name, std::string& error) override {
        DisplayPtr display = Open(error);
        if (!display) {
            return false;
        }
        qs::x11::ErrorTrap trap(display.get());
        // Passing False interns the name if it does not exist yet, so an unknown name still yields
        // an atom, and the server decides whether such a monitor exists.
        XRRDeleteMonitor(display.get(), DefaultRootWindow(display.get()),
                         XInternAtom(display.get(), name.c_str(), False));
        if (!trap.Errors().empty()) {
            error = "the server refused to remove monitor " + name;
            return false;
        }
        TellScreenChanged(display.get());
        return true;
    }

    // Defines a monitor from the given name, rectangle, physical size and output names. Output
    // names the server does not know are dropped silently, so the monitor may end up with fewer
    // outputs, or none.
    bool AddMonitor(const MonitorInfo& monitor, std::string& error) override {
        DisplayPtr display = Open(error);
        if (!display) {
            return false;
        }
        Display* dpy = display.get();
        const Window root = DefaultRootWindow(dpy);
        std::vector<OutputLayout> current;
        std::map<std::string, RROutput> ids;
        if (!ReadOutputs(dpy, current, &ids, error)) {
            return false;
        }
        std::vector<RROutput> outputs;
        for (const std::string& name : monitor.outputs) {
            if (const auto it = ids.find(name); it != ids.end()) {
                outputs.push_back(it->second);
            }
        }
        struct MonitorFree {
            void operator()(XRRMonitorInfo* info) const { XRRFreeMonitors(info); }
        };
        std::unique_ptr<XRRMonitorInfo, MonitorFree> info(
            XRRAllocateMonitor(dpy, static_cast<int>(outputs.size())));
        if (!info) {
            error = "no memory for a monitor";
            return false;
        }
        info->name = XInternAtom(dpy, monitor.name.c_str(), False);
        info->primary = monitor.primary ? True : False;
        // A monitor set here is never marked automatic, whatever the given MonitorInfo says.
        info->automatic = False;
        info->x = monitor.rect.x;
        info->y = monitor.rect.y;
        info->width = monitor.rect.width;
        info->height = monitor.rect.height;
        info->mwidth = monitor.width_mm;
        info->mheight = monitor.height_mm;
        std::copy(outputs.begin(), outputs.end(), info->outputs);
        // The trap starts just before XRRSetMonitor so that only errors of that request decide the
        // result.
        qs::x11::ErrorTrap trap(dpy);
        XRRSetMonitor(dpy, root, info.get());
        if (!trap.Errors().empty()) {
            error = "the server refused monitor " + monitor.name;
            return false;
        }
        TellScreenChanged(dpy);
        return true;
    }

    // The server tells no client that a monitor was defined or removed, so window managers and
    // toolkits that read the monitors at a screen change keep fitting windows to the old ones.
    // Telling the screen's size again, with its physical size a millimetre off and then as it
    // was, makes the server send the screen change they listen for; the picture stays as it is.
    static void TellScreenChanged(Display* dpy) {
        const int screen = DefaultScreen(dpy);
        const int width = DisplayWidth(dpy, screen);
        const int height = DisplayHeight(dpy, screen);
        const int width_mm = DisplayWidthMM(dpy, screen);
        const int height_mm = DisplayHeightMM(dpy, screen);
        qs::x11::ErrorTrap trap(dpy);
        // The first request moves only the width in millimetres by one, which the server treats as
        // a size change; the second puts it back. Errors are trapped and then ignored, so a
        // failure here does not undo the monitor change.
        XRRSetScreenSize(dpy, DefaultRootWindow(dpy), width, height, width_mm + 1, height_mm);
        XRRSetScreenSize(dpy, DefaultRootWindow(dpy), width, height, width_mm, height_mm);
        // XSync waits until the server has handled both requests, so any error they raise arrives
        // while the trap still exists.
        XSync(dpy, False);
    }

    // Clears the list first, so a failure leaves it empty; the id map is not wanted here, hence
    // nullptr.
    bool Outputs(std::vector<OutputLayout>& outputs, std::string& error) override {
        outputs.clear();
        DisplayPtr display = Open(error);
        if (!display) {
            return false;
        }
        return ReadOutputs(display.get(), outputs, nullptr, error);
    }

    // Applies a partial layout: outputs named in it are changed, and all others keep their current
    // state. Names must match exactly, an active output must pick one of its own modes, and the
    // result must fit the server's screen size range. Each of these is checked before anything on
    // the server changes.
    bool Apply(const std::vector<OutputLayout>& layout, std::string& error) override {
        DisplayPtr display = Open(error);
        if (!display) {
            return false;
        }
        Display* dpy = display.get();
        const Window root = DefaultRootWindow(dpy);
        std::vector<OutputLayout> current;
        std::map<std::string, RROutput> ids;
        if (!ReadOutputs(dpy, current, &ids, error)) {
            return false;
        }
        ResourcesPtr resources(XRRGetScreenResourcesCurrent(dpy, root));
        if (!resources) {
            error = "XRRGetScreenResourcesCurrent failed";
            return false;
        }

        // The wanted state of every output: what it has, changed by the layout.
        std::vector<OutputLayout> target = current;
        // Stays None unless some active entry asks to be primary, and the current primary is then
        // left untouched; with several such entries the last one wins.
        RROutput primary = None;
        for (const auto& wanted : layout) {
            auto found = std::find_if(target.begin(), target.end(),
                                      [&](const OutputLayout& o) { return o.name == wanted.name; });
            if (found == target.end()) {
                error = "no output " + wanted.name;
                return false;
            }
            // A deactivated output only loses its active flag; its requested mode, position and
            // rotation are ignored.
            found->active = wanted.active;
            if (wanted.active) {
                const DisplayMode* mode = FindMode(*found, wanted.mode);
                if (mode == nullptr) {
                    error = "output " + wanted.name + " offers no such mode";
                    return false;
                }
                found->mode = *mode;
                found->x = wanted.x;
                found->y = wanted.y;
                found->rotation = wanted.rotation;
                if (wanted.primary) {
                    // ids holds every name ReadOutputs found, and the name was just found in
                    // target, so this lookup never adds an entry.
                    primary = ids[wanted.name];
                }
            }
        }
        // The screen must reach the right and bottom edges of the farthest output. Example: two
        // 1920x1080 outputs, one at x 0 and one at x 1920, give width 3840 and height 1080.
        int width = 0;
        int height = 0;
        for (const auto& output : target) {
            if (output.active) {
                width = std::max(width, output.x + ShownWidth(output));
                height = std::max(height, output.y + ShownHeight(output));
            }
        }
        if (width == 0 || height == 0) {
            error = "the layout leaves no output on the desktop";
            return false;
        }
        // The size is only checked against the maximum; a smaller layout is not refused but padded
        // up to the minimum below.
        int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
        XRRGetScreenSizeRange(dpy, root, &min_width, &min_height, &max_width, &max_height);
        if (width > max_width || height > max_height) {
            error = "the layout is larger than the screen may be";
            return false;
        }
        width = std::max(width, min_width);
        height = std::max(height, min_height);

        // X reports request errors asynchronously; while a layout is applied they are counted
        // instead of ending the program.
        qs::x11::ErrorTrap trap(dpy);
        // The grab holds off other clients, so none of them sees the screen while all CRTCs are
        // off.
        XGrabServer(dpy);
        // Read under the grab, so that nothing changes between this and the change itself.
        ServerLayout before = ReadServerLayout(dpy, resources.get());
        bool ok = true;
        // Every CRTC goes dark first, so the screen may shrink; then the screen takes its new
        // size and each active output gets a CRTC of its own.
        std::map<RRCrtc, bool> used;
        // From here on the screen is dark, so any failure has to go through PutBack before the
        // grab ends.
        DisableCrtcs(dpy, resources.get());
        const int screen = DefaultScreen(dpy);
        // The physical size keeps the current pixels per millimetre. Example: a screen of 1920
        // pixels and 508 mm widened to 3840 pixels gets 1016 mm; when the current width reads 0,
        // 3840 * 254 / 960 = 1016 mm is used instead.
        const int mm_width = DisplayWidth(dpy, screen) > 0
                                 ? DisplayWidthMM(dpy, screen) * width / DisplayWidth(dpy, screen)
                                 : width * 254 / 960;
        const int mm_height =
            DisplayHeight(dpy, screen) > 0
                ? DisplayHeightMM(dpy, screen) * height / DisplayHeight(dpy, screen)
                : height * 254 / 960;
        XRRSetScreenSize(dpy, root, width, height, std::max(mm_width, 1), std::max(mm_height, 1));
        for (const auto& output : target) {
            if (!output.active) {
                continue;
            }
            // Every name in target was recorded by ReadOutputs, so this yields the output's id.
            const RROutput id = ids[output.name];
            OutputInfoPtr info(XRRGetOutputInfo(dpy, resources.get(), id));
            RRCrtc crtc = None;
            // The output's current CRTC is reused when no earlier output has claimed it, so
            // unchanged outputs tend to keep their CRTC; the map's operator[] reads an absent CRTC
            // as unused.
            if (info && info->crtc != None && !used[info->crtc]) {
                crtc = info->crtc;
            }
            // Otherwise the first unused CRTC the output can drive is taken; the loop ends as soon
            // as one is found.
            for (int c = 0; info && crtc == None && c < info->ncrtc; ++c) {
                if (!used[info->crtcs[c]]) {
                    crtc = info->crtcs[c];
                }
            }
            if (crtc == None) {
                error = "no free CRTC for " + output.name;
                ok = false;
                break;
            }
            used[crtc] = true;
            // Each CRTC drives exactly one output, so this layout never shows one picture on two
            // outputs.
            RROutput outputs[] = {id};
            const Status status = XRRSetCrtcConfig(
                dpy, resources.get(), crtc, CurrentTime, output.x, output.y,
                static_cast<RRMode>(output.mode.id), ToRandr(output.rotation), outputs, 1);
            // XRRSetCrtcConfig waits for the server's status, so a refusal is known here and stops
            // the loop at once.
            if (status != RRSetConfigSuccess) {
                error = "the display server refused the mode of " + output.name;
                ok = false;
                break;
            }
        }
        if (ok && primary != None) {
            XRRSetOutputPrimary(dpy, root, primary);
        }
        // Errors of the requests without a reply arrive only now; they still count as a
        // failure while the grab holds, so the old layout can be put back before anyone sees
        // a half-applied one (with every output dark, at worst).
        if (ok && !trap.Errors().empty()) {
            error = "the display server reported errors while the layout was applied";
            ok = false;
        }
        // PutBack runs only after a failure, still under the grab; its own failure is appended, so
        // the first error message is kept.
        if (!ok && !PutBack(dpy, resources.get(), before, trap)) {
            error += "; the previous layout could not be put back";
        }
        // The ungrab is sent on every path that took the grab; closing the display on return
        // flushes it.
        XUngrabServer(dpy);
        return ok;
    }

private:
    // Tries three times and sleeps 100 ms after each failed try, including the last, so a failure
    // costs about 300 ms. An empty name passes nullptr, which makes Xlib use the DISPLAY
    // environment variable.
    DisplayPtr Open(std::string& error) const {
        // A busy server may turn a connection away for a moment: a few short tries.
        constexpr int kTries = 3;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            DisplayPtr display(XOpenDisplay(name_.empty() ? nullptr : name_.c_str()));
            if (display) {
                return display;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        error = "cannot open the X display";
        return nullptr;
    }

    // Fills outputs with one entry per output the server lists, in the server's order. Each entry
    // holds the output's connection state and the modes it offers, and, when its CRTC shows a
    // mode, its position, rotation and mode. When ids is given, each output name is also mapped to
    // its id for later requests.
    static bool ReadOutputs(Display* dpy, std::vector<OutputLayout>& outputs,
                            std::map<std::string, RROutput>* ids, std::string& error) {
        const Window root = DefaultRootWindow(dpy);
        ResourcesPtr resources(XRRGetScreenResourcesCurrent(dpy, root));
        if (!resources) {
            error = "XRRGetScreenResourcesCurrent failed";
            return false;
        }
        // The pointers point into resources and are used only before resources is freed at return;
        // each mode is copied into the output by value.
        std::map<RRMode, const XRRModeInfo*> modes;
        for (int i = 0; i < resources->nmode; ++i) {
            modes[resources->modes[i].id] = &resources->modes[i];
        }
        const RROutput server_primary = XRRGetOutputPrimary(dpy, root);
        bool primary_found = false;
        for (int i = 0; i < resources->noutput; ++i) {
            OutputInfoPtr info(XRRGetOutputInfo(dpy, resources.get(), resources->outputs[i]));
            if (!info) {
                continue;
            }
            OutputLayout output;
            output.name.assign(info->name, info->nameLen);
            output.connected = info->connection == RR_Connected;
            for (int m = 0; m < info->nmode; ++m) {
                // Mode ids that an output lists but the resources do not describe are skipped.
                const auto found = modes.find(info->modes[m]);
                if (found != modes.end()) {
                    output.modes.push_back(
                        {found->second->id, static_cast<int>(found->second->width),
                         static_cast<int>(found->second->height), RefreshMhz(*found->second)});
                }
            }
            if (info->crtc != None) {
                CrtcInfoPtr crtc(XRRGetCrtcInfo(dpy, resources.get(), info->crtc));
                // An output counts as active only when its CRTC shows a mode; an output with a
                // CRTC but no mode stays inactive.
                if (crtc && crtc->mode != None) {
                    output.active = true;
                    output.x = crtc->x;
                    output.y = crtc->y;
                    output.rotation = FromRandr(crtc->rotation);
                    const auto found = modes.find(crtc->mode);
                    // If the shown mode is not among the resources' modes, the output stays active
                    // with its mode left default-constructed.
                    if (found != modes.end()) {
                        output.mode = {found->second->id, static_cast<int>(found->second->width),
                                       static_cast<int>(found->second->height),
                                       RefreshMhz(*found->second)};
                    }
                }
            }
            // Only an active output can be primary, even if the server names an inactive one.
            output.primary = output.active && resources->outputs[i] == server_primary;
            primary_found = primary_found || output.primary;
            if (ids != nullptr) {
                (*ids)[output.name] = resources->outputs[i];
            }
            outputs.push_back(std::move(output));
        }
        if (!primary_found) {
            // No primary named by the server: the output at the desktop's origin leads.
            for (auto& output : outputs) {
                // The first such output in the server's order wins; when none sits at 0,0, no
                // output is primary.
                if (output.active && output.x == 0 && output.y == 0) {
                    output.primary = true;
                    break;
                }
            }
        }
        return true;
    }

    // The X display name given to XOpenDisplay; empty means the default display.
    std::string name_;
};

} // namespace

// Opens a connection only to check RandR; it is closed on return, and the backend opens its own
// connection for each call.
std::unique_ptr<DisplayBackend> MakeXrandrBackend(const std::string& display_name,
                                                  std::string& error) {
    DisplayPtr display(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str()));
    if (!display) {
        error = "cannot open the X display";
        return nullptr;
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Monitors need RandR 1.5: version 1.4 or older is refused, and any 2.x or later is accepted.
    if (!XRRQueryExtension(display.get(), &event_base, &error_base) ||
        !XRRQueryVersion(display.get(), &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        error = "the X display offers no RandR 1.5";
        return nullptr;
    }
    return std::make_unique<XrandrBackend>(display_name);
}

} // namespace qs::display
