/*
 * Builds a throwaway X desktop for tests: an Xvfb server, a session bus, one of five window
 * managers, an optional panel and an optional input method, each an OwnedProcess logging into a
 * private temporary folder. Start runs these steps in a fixed order and stops at the first that
 * fails, leaving the reason in error_ through Fail. Afterwards WmDesktop reads window-manager
 * hints off the root and client windows through its own Display connection, sends the manager
 * requests as root client messages, and fakes keys and pointer motion with XTest. WaitFor polls a
 * condition while draining that connection's events, counting key presses that reach the ordinary
 * window the desktop makes itself. The destructor closes the connection, stops the processes,
 * restores variables changed by UseInThisProcess and deletes the folder.
 */
#include "tests/support/wm_desktop.h"

#include "tests/support/owned_process.h"

#include "platform/x11/root_message.h"
#include "platform/x11/window_property.h"
#include "platform/x11/window_tree.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace qs::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Windows of other programs come and go while the test looks at them; a request about a window
// that is gone is no error of the test (Xlib's default would end the test process).
int IgnoreXError(Display*, XErrorEvent*) {
    // Returning 0 makes Xlib drop the error, so the call that failed returns and the test goes on
    // instead of the process ending.
    return 0;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string, because the stream fails at once and the
    // iterator starts at its end.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Tail(const std::string& text, std::size_t length) {
    // Keeps the last `length` characters: a 5000-character log cut to 2000 keeps characters 3000
    // to 4999, and shorter text comes back whole.
    return text.size() <= length ? text : text.substr(text.size() - length);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the clock, so a condition that already holds returns true
    // even with a zero timeout; otherwise it is checked again every 20 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

Atom AtomOf(Display* display, const char* name) {
    // With only_if_exists False the server creates the atom if it does not know the name yet, so a
    // valid name never gives None.
    return XInternAtom(display, name, False);
}

// A 32-bit property of a window as a list of numbers (windows, atoms, cardinals).
std::vector<unsigned long> ListProperty(Display* display, Window window, const char* name,
                                        Atom type) {
    return qs::x11::ReadListProperty(display, window, AtomOf(display, name), type);
}

std::optional<unsigned long> CardinalProperty(Display* display, Window window, const char* name) {
    const auto values = ListProperty(display, window, name, XA_CARDINAL);
    // An empty list gives no value rather than 0, so callers can tell a missing property from a
    // property that holds 0.
    if (values.empty()) {
        return std::nullopt;
    }
    // Xlib hands 32-bit values out as longs: 0xFFFFFFFF (all workspaces) comes back sign-extended.
    return values.front() & 0xFFFFFFFFul;
}

bool HasProperty(Display* display, Window window, const char* name) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Asks for at most one 32-bit unit of any type, since only existence matters here; an actual
    // type of None means the window has no such property.
    const bool has =
        XGetWindowProperty(display, window, AtomOf(display, name), 0, 1, False, AnyPropertyType,
                           &actual, &format, &count, &after, &data) == Success &&
        actual != None;
    // Xlib may hand back data even when only the type is wanted, so whatever came back is freed
    // whatever the outcome.
    if (data != nullptr) {
        XFree(data);
    }
    return has;
}

Window ParentOf(Display* display, Window window) {
    const std::optional<qs::x11::TreeLinks> links = qs::x11::LinksOf(display, window);
    // A window that is gone gives None, which ends a caller's walk up the tree.
    return links ? links->parent : None;
}

// Key names of the combinations the tests press.
KeySym KeySymOf(const std::string& name) {
    // Built once, on the first call, and shared by every later call.
    static const std::map<std::string, KeySym> named = {
        {"Ctrl", XK_Control_L}, {"Alt", XK_Alt_L},     {"Shift", XK_Shift_L}, {"Super", XK_Super_L},
        {"Esc", XK_Escape},     {"Tab", XK_Tab},       {"Space", XK_space},   {"Enter", XK_Return},
        {"Left", XK_Left},      {"Right", XK_Right},   {"Up", XK_Up},         {"Down", XK_Down},
        {"Delete", XK_Delete},  {"Print", XK_Print},   {"Home", XK_Home},     {"End", XK_End},
        {"PageUp", XK_Prior},   {"PageDown", XK_Next},
    };
    if (auto it = named.find(name); it != named.end()) {
        return it->second;
    }
    // Single characters are lowercased first, so "A" and "a" both look up the keysym of the a key.
    if (name.size() == 1) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        return XStringToKeysym(std::string(1, c).c_str());
    }
    // Any other name goes to Xlib as a keysym name, such as "F5" or "BackSpace"; a name Xlib does
    // not know gives NoSymbol.
    return XStringToKeysym(name.c_str());
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    // "Ctrl+Alt+t" gives three parts; an empty text gives none.
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// Runs a short command with exactly `env` and answers its exit code (-1: it did not end within
// the time or could not start).
int RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::chrono::milliseconds timeout) {
    // execvpe wants mutable, null-terminated arrays of char pointers; both are built before fork,
    // so the child only opens, duplicates and execs.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& var : env) {
        vars.push_back(const_cast<char*>(var.c_str()));
    }
    vars.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    // In the child, exit code 127 answers a command that could not be run, and _exit skips the
    // atexit handlers and stream buffers copied from the parent.
    if (child == 0) {
        // The command's output goes to /dev/null and stays out of the test's log; standard input
        // is left as inherited.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvpe(args[0], args.data(), vars.data());
        ::_exit(127);
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Polls without blocking every 20 ms; on timeout the child is killed and then reaped, so no
    // zombie is left, and -1 is answered.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    // A child that a signal ended also answers -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProgramOf(pid_t pid) {
    char target[4096];
    // readlink adds no terminator, so the length it returns builds the string; one byte of the
    // buffer is held back. A pid of 0 or less, or a link that cannot be read, gives an empty
    // string.
    const ssize_t length = pid > 0 ? ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(),
                                                target, sizeof target - 1)
                                   : -1;
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The process of the X connection that made the window (X resource extension 1.2), 0 if unknown.
pid_t ClientPid(Display* display, Window window) {
    // A window id as the client asks about the connection that owns that resource, and the mask
    // limits the answer to process ids.
    XResClientIdSpec wanted{};
    wanted.client = window;
    wanted.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* ids = nullptr;
    pid_t pid = 0;
    if (XResQueryClientIds(display, 1, &wanted, &count, &ids) == Success) {
        // The reply may hold several ids; the first positive pid wins and ends the loop.
        for (long i = 0; i < count && pid <= 0; ++i) {
            pid = XResGetClientPid(&ids[i]);
        }
        XResClientIdsDestroy(count, ids);
    }
    return pid > 0 ? pid : 0;
}

// The programs of every X client of the display.
std::vector<std::string> ClientPrograms(Display* display) {
    XResClientIdSpec wanted{};
    // Client 0 matches every connection of the server, so the reply holds one id for each client.
    wanted.client = 0;
    wanted.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::vector<std::string> programs;
    if (XResQueryClientIds(display, 1, &wanted, &count, &ids) == Success) {
        for (long i = 0; i < count; ++i) {
            // A client with no known pid gives an empty program, so the list still has one entry
            // per id.
            programs.push_back(ProgramOf(XResGetClientPid(&ids[i])));
        }
        XResClientIdsDestroy(count, ids);
    }
    return programs;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // Checks the lengths first, so the start of the comparison never goes below zero.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The end of the file name of the program that shows the input method's windows: IBus's GTK
// panel, fcitx5 itself.
const char* WindowProgramOf(InputMethod method) {
    // Every method other than IBus maps to fcitx5, KeyboardOnly included, so callers handle
    // KeyboardOnly before asking.
    return method == InputMethod::IBus ? "/ibus-ui-gtk3" : "/fcitx5";
}

} // namespace

// Formats an X id in hex, e.g. 4194311 becomes "0x400007".
std::string Hex(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

unsigned long CandidateListAmong(const std::vector<WmDesktop::UnmanagedWindow>& windows,
                                 InputMethod method) {
    // Without an input method there is no candidate window, so the answer is 0.
    if (method == InputMethod::KeyboardOnly) {
        return 0;
    }
    for (const WmDesktop::UnmanagedWindow& window : windows) {
        // The first unmanaged window drawn by the input method's window program counts as its
        // candidate list; 0 when none matches.
        if (EndsWith(window.program, WindowProgramOf(method))) {
            return window.id;
        }
    }
    return 0;
}

const char* InputMethodName(InputMethod method) {
    switch (method) {
    case InputMethod::KeyboardOnly:
        return "keyboard only";
    case InputMethod::IBus:
        return "ibus";
    case InputMethod::Fcitx5:
        return "fcitx5";
    }
    // Reached only for a value outside the enum.
    return "";
}

const char* WindowManagerName(WindowManager manager) {
    switch (manager) {
    case WindowManager::Openbox:
        return "openbox";
    case WindowManager::Metacity:
        return "metacity";
    case WindowManager::Xfwm4:
        return "xfwm4";
    case WindowManager::Mutter:
        return "mutter";
    case WindowManager::KWin:
        return "kwin_x11";
    }
    return "";
}

std::vector<WindowManager> AllWindowManagers() {
    return {WindowManager::Openbox, WindowManager::Metacity, WindowManager::Xfwm4,
            WindowManager::Mutter, WindowManager::KWin};
}

WmDesktop::WmDesktop(WindowManager manager, PanelKind panel) : manager_(manager), panel_(panel) {
    if (panel_ == PanelKind::DesktopsOwn) {
        // DesktopsOwn picks the panel that ships with the manager: xfce4-panel beside xfwm4, tint2
        // beside the rest.
        panel_ = manager_ == WindowManager::Xfwm4 ? PanelKind::XfcePanel : PanelKind::Tint2;
    }
    // mkdtemp replaces the XXXXXX in place and makes the folder; if it fails root_ stays empty and
    // Start fails at once.
    std::string pattern = (fs::temp_directory_path() / "qsexam_wm_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        root_ = pattern;
    }
}

WmDesktop::~WmDesktop() {
    // The connection is closed before the server it talks to is stopped.
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    // The clients first, then the bus, then the server they all talk to.
    input_method_process_.reset();
    panel_process_.reset();
    manager_process_.reset();
    bus_.reset();
    server_.reset();
    // Every variable saved by UseInThisProcess gets its earlier value back, or is removed if it
    // had none.
    for (const auto& [name, value] : saved_variables_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // DISPLAY is restored only if UseInThisProcess changed it.
    if (display_replaced_) {
        if (saved_display_) {
            ::setenv("DISPLAY", saved_display_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }
    // Logs, sockets, home and settings all live under root_; errors are swallowed so the
    // destructor never throws.
    if (!root_.empty()) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

void WmDesktop::Fail(const std::string& why) {
    // error_ holds only the latest failure, prefixed with ManagerName().
    error_ = std::string(ManagerName()) + ": " + why;
}

bool WmDesktop::Start() {
    const auto started = std::chrono::steady_clock::now();
    if (root_.empty()) {
        Fail("no temporary folder");
        return false;
    }
    // The panel starts beside the manager, as on a desktop's login; it is waited for last.
    const bool ok = StartServer() &&
                    (monitors_before_manager_ == 0 || DivideScreen(monitors_before_manager_)) &&
                    StartBus() && StartManager() && StartPanel() && WaitForManager() &&
                    WaitForPanel() && StartInputMethod();
    // && stops the chain at the first step that fails, so later steps never run once one has set
    // error_; DivideScreen needs display_ from StartServer and runs only when a monitor count was
    // set. The time is taken whether or not the start succeeded.
    start_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return ok;
}

void WmDesktop::SetScreenSize(int width, int height) {
    // Must be set before Start: StartServer reads both values for the Xvfb screen, and
    // DivideScreen, StartPanel and UnmanagedWindows use them too.
    screen_width_ = width;
    screen_height_ = height;
}

void WmDesktop::SetMonitorsBeforeManager(int count) {
    // A nonzero count is applied right after the server starts, so the manager sees those monitors
    // from its first look; 0 leaves the screen as one monitor.
    monitors_before_manager_ = count;
}

bool WmDesktop::DivideScreen(int count) {
    const Window root = DefaultRootWindow(display_);
    XRRScreenResources* resources = XRRGetScreenResources(display_, root);
    RROutput output = None;
    // Only the first output is used; if the server reports none, every monitor is made without
    // one.
    if (resources != nullptr && resources->noutput > 0) {
        output = resources->outputs[0];
    }
    if (resources != nullptr) {
        XRRFreeScreenResources(resources);
    }
    // Integer division: a 1920-pixel screen in 3 parts gives 640 each, while 1000 in 3 gives 333
    // and leaves the last column in no monitor.
    const int width = screen_width_ / count;
    for (int i = 0; i < count; ++i) {
        // The first one shows the screen's output, which then has no monitor of its own.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, i == 0 && output != None ? 1 : 0);
        const std::string name = "part-" + std::to_string(i + 1);
        monitor->name = XInternAtom(display_, name.c_str(), False);
        monitor->x = i * width;
        monitor->y = 0;
        monitor->width = width;
        monitor->height = screen_height_;
        // A 640-pixel monitor gets 640 * 254 / 960 = 169 mm.
        monitor->mwidth = width * 254 / 960; // 96 dpi
        monitor->mheight = screen_height_ * 254 / 960;
        if (i == 0 && output != None) {
            monitor->outputs[0] = output;
        }
        // Each monitor is named part-1, part-2 and so on.
        XRRSetMonitor(display_, root, monitor);
        XRRFreeMonitors(monitor);
    }
    XSync(display_, False);
    // The sync makes the server apply the monitors before they are read back; any other count
    // means the division did not take.
    if (Monitors().size() != static_cast<std::size_t>(count)) {
        Fail("the screen was not divided into " + std::to_string(count) + " monitors");
        return false;
    }
    return true;
}

std::vector<WindowRect> WmDesktop::Monitors() const {
    std::vector<WindowRect> rects;
    int count = 0;
    // Reads the server's monitors in the order it reports them.
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    for (int i = 0; i < count; ++i) {
        rects.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
    }
    if (monitors != nullptr) {
        XRRFreeMonitors(monitors);
    }
    return rects;
}

bool WmDesktop::StartServer() {
    int pipe_fds[2] = {-1, -1};
    // The write end is handed to OwnedProcess beside "-displayfd 3", so Xvfb picks a free display
    // number itself and writes it there; the server gets only PATH, defaulting to /usr/bin:/bin.
    if (::pipe(pipe_fds) != 0) {
        Fail("no pipe for the X server's display number");
        return false;
    }
    server_ = std::make_unique<OwnedProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                 std::to_string(screen_width_) + "x" +
                                     std::to_string(screen_height_) + "x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::vector<std::string>{
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
        root_ / "xvfb.log", pipe_fds[1]);
    ::close(pipe_fds[1]);
    // The server writes its display number once it listens.
    std::string number;
    // The parent has already closed its copy of the write end, so end of file can come only from
    // Xvfb's side.
    const auto until = std::chrono::steady_clock::now() + 15s;
    // Reads until a newline ends the number or 15 s pass; a read of 0 or an error means the pipe
    // closed, which ends the wait at once.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd wait{pipe_fds[0], POLLIN, 0};
        if (::poll(&wait, 1, 100) > 0) {
            char buffer[32];
            const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(pipe_fds[0]);
    // Both a server that did not start and a number without its newline fail, with the end of the
    // server's log.
    if (!server_->Started() || number.find('\n') == std::string::npos) {
        Fail("Xvfb did not start: " + Tail(ReadText(root_ / "xvfb.log"), 2000));
        return false;
    }
    // A reply of "99\n" gives ":99".
    display_name_ = ":" + number.substr(0, number.find('\n'));
    display_ = XOpenDisplay(display_name_.c_str());
    if (display_ == nullptr) {
        Fail("cannot open " + display_name_);
        return false;
    }
    // Installed once the connection is open; the handler applies to every Display of this process.
    XSetErrorHandler(&IgnoreXError);
    return true;
}

bool WmDesktop::StartBus() {
    const fs::path socket = root_ / "bus";
    // The bus listens on a socket inside root_, and ChildEnvironment already includes this address
    // when it is called below.
    bus_address_ = "unix:path=" + socket.string();
    bus_ = std::make_unique<OwnedProcess>(std::vector<std::string>{"dbus-daemon", "--session",
                                                                   "--nofork", "--nopidfile",
                                                                   "--address=" + bus_address_},
                                          ChildEnvironment(), root_ / "bus.log");
    // The socket file appears once dbus-daemon listens, so its existence is the readiness test.
    if (!WaitUntil([&] { return fs::exists(socket); }, 10s)) {
        Fail("the session bus did not start: " + Tail(ReadText(root_ / "bus.log"), 2000));
        return false;
    }
    return true;
}

std::vector<std::string> WmDesktop::ChildEnvironment() const {
    const fs::path home = root_ / "home";
    // Every child gets its own home, config, cache, data and runtime folders inside root_ instead
    // of the user's.
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
        "LANG=C.UTF-8",
        "NO_AT_BRIDGE=1",
        // The managers of Qt look for their platform plugin by this name.
        "QT_QPA_PLATFORM=xcb",
    };
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        env.push_back(std::string("PATH=") + path);
    }
    // DISPLAY and the bus address are added only once StartServer and StartBus have set them.
    if (!display_name_.empty()) {
        env.push_back("DISPLAY=" + display_name_);
    }
    if (!bus_address_.empty()) {
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    }
    return env;
}

std::vector<std::string> WmDesktop::Environment() const {
    // Unlike ChildEnvironment this has no home or XDG folders: only what a program the test starts
    // needs to reach this desktop, plus the input method's variables for IBus and fcitx5.
    std::vector<std::string> env = {"DISPLAY=" + display_name_,
                                    "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
    if (input_method_ == InputMethod::IBus) {
        env.insert(env.end(),
                   {"GTK_IM_MODULE=ibus", "XMODIFIERS=@im=ibus", "IBUS_ADDRESS=" + ibus_address_});
    } else if (input_method_ == InputMethod::Fcitx5) {
        env.insert(env.end(), {"GTK_IM_MODULE=fcitx", "XMODIFIERS=@im=fcitx"});
    }
    return env;
}

void WmDesktop::UseInThisProcess() {
    // Only the first call saves the earlier DISPLAY; later calls set it again, so the destructor
    // restores the value from before the first call.
    if (!display_replaced_) {
        if (const char* previous = std::getenv("DISPLAY"); previous != nullptr) {
            saved_display_ = previous;
        }
        display_replaced_ = true;
    }
    ::setenv("DISPLAY", display_name_.c_str(), 1);
    // With no input method only DISPLAY changes.
    if (input_method_ == InputMethod::KeyboardOnly) {
        return;
    }
    for (const std::string& entry : Environment()) {
        // The name is the text before the first '='; the value is the rest.
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY") {
            continue;
        }
        // A name saved by an earlier call keeps its first saved value, so repeated calls never
        // save this desktop's own value.
        const bool saved =
            std::any_of(saved_variables_.begin(), saved_variables_.end(),
                        [&](const auto& variable) { return variable.first == name; });
        if (!saved) {
            const char* previous = std::getenv(name.c_str());
            saved_variables_.emplace_back(name, previous ? std::optional<std::string>(previous)
                                                         : std::nullopt);
        }
        ::setenv(name.c_str(), entry.substr(entry.find('=') + 1).c_str(), 1);
    }
}

std::string WmDesktop::InputMethodLog() const {
    return Tail(ReadText(root_ / "input_method.log"), 4000);
}

bool WmDesktop::InputMethodPanelRegistered() const {
    // Only IBus has a panel to register, so any other method answers true.
    if (input_method_ != InputMethod::IBus) {
        return true;
    }
    // Asks IBus's own bus, not the session bus, whether the panel's name has an owner; grep -q
    // exits 0 only when the reply contains true. The shell gets only IBUS_ADDRESS and a fixed
    // PATH.
    return RunCommand({"sh", "-c",
                       "dbus-send --bus=\"$IBUS_ADDRESS\" --print-reply "
                       "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                       "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.IBus.Panel | "
                       "grep -q true"},
                      {"IBUS_ADDRESS=" + ibus_address_, "PATH=/usr/bin:/bin"}, 10s) == 0;
}

bool WmDesktop::StartInputMethod() {
    if (input_method_ == InputMethod::KeyboardOnly) {
        return true;
    }
    const fs::path config = root_ / "home/.config";
    std::vector<std::string> env = ChildEnvironment();
    std::error_code error;
    if (input_method_ == InputMethod::IBus) {
        // Its settings in a key file of the desktop's home (no settings service on the bus):
        // libpinyin is the one engine, in its Chinese mode from the start.
        fs::create_directories(config / "glib-2.0/settings", error);
        // (The schema's path; the version IBus writes, so that its panel does not put the
        // locale's keyboard in the list as it does on a first start.)
        std::ofstream(config / "glib-2.0/settings/keyfile")
            << "[desktop/ibus/general]\nversion='1.5.27'\npreload-engines=['libpinyin']\n"
               "engines-order=['libpinyin']\n";
        // Makes GSettings read the keyfile written above.
        env.push_back("GSETTINGS_BACKEND=keyfile");
        // IBus gets its own socket inside root_, apart from the session bus.
        ibus_address_ = "unix:path=" + (root_ / "ibus").string();
        env.push_back("IBUS_ADDRESS=" + ibus_address_);
        // (--verbose keeps the panel's own messages in the log: the daemon sends them nowhere
        // otherwise.)
        input_method_process_ = std::make_unique<OwnedProcess>(
            std::vector<std::string>{
                "ibus-daemon", "--verbose", "--panel=/usr/libexec/ibus-ui-gtk3",
                "--config=/usr/libexec/ibus-memconf", "--address=" + ibus_address_},
            env, root_ / "input_method.log");
        // The panel, which shows the candidate lists, switches to the preloaded engine itself as
        // it starts, as on a desktop's login. Nobody else may switch it meanwhile: the daemon
        // then cancels the panel's own switch, and this panel (1.5.27) never learns the engine's
        // language and dies at the first text it shows. So the desktop waits, without asking
        // for anything, until the panel has its name on IBus's bus and libpinyin is in use.
        if (!WaitUntil(
                [&] {
                    // Each try is one shell run of up to 10 s within the 60 s wait: `ibus engine`
                    // must print libpinyin, and only then is the panel's name checked.
                    return RunCommand({"sh", "-c",
                                       "test \"$(ibus engine)\" = libpinyin "
                                       "&& dbus-send --bus=\"$IBUS_ADDRESS\" --print-reply "
                                       "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                       "org.freedesktop.DBus.NameHasOwner "
                                       "string:org.freedesktop.IBus.Panel | grep -q true"},
                                      env, 10s) == 0;
                },
                60s)) {
            Fail("IBus's panel never took libpinyin: " + InputMethodLog());
            return false;
        }
    } else {
        // The keyboard and pinyin in its one group; every new input field starts with pinyin on.
        fs::create_directories(config / "fcitx5", error);
        // One group, Default, with the US keyboard and pinyin, pinyin being the group's default
        // input method.
        std::ofstream(config / "fcitx5/profile")
            << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
               "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
               "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
               "[GroupOrder]\n0=Default\n";
        // Makes the input method active in every new input field without a toggle key.
        std::ofstream(config / "fcitx5/config") << "[Behavior]\nActiveByDefault=True\n";
        // No cloud pinyin: the tests have no network.
        input_method_process_ = std::make_unique<OwnedProcess>(
            std::vector<std::string>{"fcitx5", "--disable=cloudpinyin"}, env,
            root_ / "input_method.log");
        if (!WaitUntil(
                [&] {
                    // The log line is the sign that pinyin is loaded; the whole log is read again
                    // on every poll.
                    return ReadText(root_ / "input_method.log").find("Loaded addon pinyin") !=
                           std::string::npos;
                },
                60s)) {
            Fail("fcitx5 never loaded its pinyin: " + InputMethodLog());
            return false;
        }
    }
    // Its windows come from the program that has a connection of its own to the X server.
    const bool connected = WaitUntil(
        [&] {
            // Scans every client's program path; a match means ibus-ui-gtk3 or fcitx5 has its own
            // connection to this server.
            const auto programs = ClientPrograms(display_);
            return std::any_of(programs.begin(), programs.end(), [&](const std::string& path) {
                return EndsWith(path, WindowProgramOf(input_method_));
            });
        },
        60s);
    if (!connected) {
        Fail(std::string(InputMethodName(input_method_)) +
             " never connected to the display: " + InputMethodLog());
        return false;
    }
    return true;
}

std::string WmDesktop::ManagerLog() const {
    return Tail(ReadText(root_ / "manager.log"), 4000);
}

bool WmDesktop::StartManager() {
    const fs::path home = root_ / "home";
    std::error_code error;
    // The folders that ChildEnvironment names are made before any child needs them; errors are
    // ignored.
    fs::create_directories(home / ".config", error);
    fs::create_directories(home / ".cache", error);
    fs::create_directories(home / ".local/share", error);
    fs::create_directories(root_ / "run", error);
    // The runtime folder is owner-only, as the XDG base directory rules ask of XDG_RUNTIME_DIR.
    fs::permissions(root_ / "run", fs::perms::owner_all, error);
    std::vector<std::string> command;
    switch (manager_) {
    case WindowManager::Openbox:
        command = {"openbox", "--sm-disable"};
        break;
    case WindowManager::Metacity:
        command = {"metacity", "--sm-disable", "--replace"};
        break;
    case WindowManager::Xfwm4:
        command = {"xfwm4", "--replace"};
        break;
    case WindowManager::Mutter:
        command = {"mutter", "--x11", "--replace", "--sm-disable"};
        break;
    case WindowManager::KWin: {
        // KWin starts with one workspace; a candidate's desktop has several.
        std::ofstream(home / ".config/kwinrc") << "[Desktops]\nNumber=4\nRows=1\n";
        command = {"kwin_x11", "--replace"};
        break;
    }
    }
    // Readiness is not checked here: a manager that starts and then fails shows up in
    // WaitForManager's timeout, with its log.
    manager_process_ =
        std::make_unique<OwnedProcess>(command, ChildEnvironment(), root_ / "manager.log");
    if (!manager_process_->Started()) {
        Fail("cannot start the manager");
        return false;
    }
    return true;
}

bool WmDesktop::MakeOrdinaryWindow() {
    const Window root = DefaultRootWindow(display_);
    // A 600x400 top-level window at 100,100 with a light grey background and no border.
    ordinary_ = XCreateSimpleWindow(display_, root, 100, 100, 600, 400, 0, 0, 0xE0E0E0);
    XStoreName(display_, ordinary_, "ordinary");
    const std::string title = kOrdinaryTitle;
    // The UTF-8 title goes in _NET_WM_NAME beside the WM_NAME set above.
    XChangeProperty(display_, ordinary_, AtomOf(display_, "_NET_WM_NAME"),
                    AtomOf(display_, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XClassHint class_hint{const_cast<char*>("ordinary"), const_cast<char*>("Ordinary")};
    XSetClassHint(display_, ordinary_, &class_hint);
    XWMHints hints{};
    // The input hint tells the manager that the window takes keyboard focus, and it asks to start
    // in the normal state.
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(display_, ordinary_, &hints);
    Atom delete_window = AtomOf(display_, "WM_DELETE_WINDOW");
    // With WM_DELETE_WINDOW listed, a close request arrives as a message to the window instead of
    // the manager killing the connection.
    XSetWMProtocols(display_, ordinary_, &delete_window, 1);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    // This process's pid, so WindowsOf(getpid()) finds the window.
    XChangeProperty(display_, ordinary_, AtomOf(display_, "_NET_WM_PID"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    // KeyPressMask makes the key presses that Drain counts reach this connection.
    XSelectInput(display_, ordinary_, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(display_, ordinary_);
    XSync(display_, False);
    own_windows_.push_back(ordinary_);
    return true;
}

bool WmDesktop::WaitForManager() {
    // The manager names itself on the root window once it has taken the screen over: a child
    // window whose own check property points to itself.
    const bool named = WaitUntil(
        [&] {
            // Reads the check window named on the root, then the same property on that window;
            // only a window naming itself counts.
            const auto check = ListProperty(display_, DefaultRootWindow(display_),
                                            "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
            if (check.empty()) {
                return false;
            }
            const auto self =
                ListProperty(display_, check.front(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
            return !self.empty() && self.front() == check.front();
        },
        30s);
    if (!named) {
        Fail("the manager never took the screen over: " + ManagerLog());
        return false;
    }
    // Made only once the manager holds the screen, so the manager handles its map request.
    MakeOrdinaryWindow();
    // Managed: in the client list, viewable inside its frame, and active once a pager asks.
    const bool managed = WaitFor(
        [&] {
            const auto clients =
                ListProperty(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW);
            // The manager sets WM_STATE on the windows it manages.
            return std::find(clients.begin(), clients.end(), ordinary_) != clients.end() &&
                   Viewable(ordinary_) && HasProperty(display_, ordinary_, "WM_STATE");
        },
        30s);
    if (!managed) {
        Fail("the manager never managed the ordinary window: " + ManagerLog());
        return false;
    }
    // Asked again now and then: a manager still settling may drop the first request.
    int rounds = 0;
    const bool active = WaitFor(
        [&] {
            // Requests activation on the first poll and again on every 25th poll that finds
            // another window active.
            if (ActiveWindow() != ordinary_ && rounds++ % 25 == 0) {
                RequestActivate(ordinary_);
            }
            // Both must agree: the manager's _NET_ACTIVE_WINDOW and the client that holds the
            // server's input focus.
            return ActiveWindow() == ordinary_ && FocusedClient() == ordinary_;
        },
        15s);
    if (!active) {
        Fail("the ordinary window never got the focus: " + ManagerLog());
        return false;
    }
    return true;
}

bool WmDesktop::StartPanel() {
    const Window root = DefaultRootWindow(display_);
    if (panel_ == PanelKind::NoPanel) {
        return true;
    }
    if (panel_ == PanelKind::OwnDock) {
        // A 30-pixel strip along the bottom edge across the whole width.
        const Window dock = XCreateSimpleWindow(display_, root, 0, screen_height_ - 30,
                                                screen_width_, 30, 0, 0, 0x333333);
        const Atom dock_type = AtomOf(display_, "_NET_WM_WINDOW_TYPE_DOCK");
        XChangeProperty(display_, dock, AtomOf(display_, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dock_type), 1);
        // _NET_WM_STRUT_PARTIAL lists left, right, top and bottom, then start and end pairs: this
        // reserves 30 pixels at the bottom, from x 0 to width - 1.
        const long strut[12] = {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, screen_width_ - 1};
        XChangeProperty(display_, dock, AtomOf(display_, "_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        XStoreName(display_, dock, "panel");
        XMapWindow(display_, dock);
        XSync(display_, False);
        own_windows_.push_back(dock);
    } else {
        std::vector<std::string> command;
        if (panel_ == PanelKind::XfcePanel) {
            // Its default layout, so that the first start asks nothing.
            const fs::path channel = root_ / "home/.config/xfce4/xfconf/xfce-perchannel-xml";
            std::error_code error;
            fs::create_directories(channel, error);
            // Errors are ignored, as they are for the folders.
            fs::copy_file("/etc/xdg/xfce4/panel/default.xml", channel / "xfce4-panel.xml",
                          fs::copy_options::overwrite_existing, error);
            command = {"xfce4-panel", "--disable-wm-check"};
        } else {
            command = {"tint2"};
        }
        // Started without waiting; WaitForPanel checks that it showed.
        panel_process_ =
            std::make_unique<OwnedProcess>(command, ChildEnvironment(), root_ / "panel.log");
    }
    return true;
}

bool WmDesktop::WaitForPanel() {
    const Window root = DefaultRootWindow(display_);
    if (panel_ == PanelKind::NoPanel) {
        return true;
    }
    const bool shown = WaitFor(
        [&] {
            // Cleared on each poll, so it holds only the dock windows of the latest look.
            panel_windows_.clear();
            for (unsigned long window :
                 ListProperty(display_, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
                const auto types = Types(window);
                // A window counts only if it is in the client list, typed as a dock and viewable.
                if (std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_DOCK") !=
                        types.end() &&
                    Viewable(window)) {
                    panel_windows_.push_back(window);
                }
            }
            return !panel_windows_.empty();
        },
        30s);
    if (!shown) {
        Fail("the panel never showed: " + Tail(ReadText(root_ / "panel.log"), 2000));
        return false;
    }
    // A panel that maps itself may take the focus; the ordinary window is the candidate's.
    RequestActivate(ordinary_);
    WaitFor([&] { return ActiveWindow() == ordinary_; }, 5s);
    return true;
}

void WmDesktop::Drain() const {
    // Of the events of the desktop's own windows only the ordinary window's keys count; the rest
    // would only pile up.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Every event is taken off the queue, but only key presses to the ordinary window are
        // counted.
        if (event.type == KeyPress && event.xkey.window == ordinary_) {
            ++ordinary_keys_;
        }
    }
}

bool WmDesktop::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                        const std::function<void()>& between) {
    // Events are drained before each check. A given `between` runs instead of the 20 ms sleep, so
    // a caller can act each round, and it sets the pace of the polling.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Drain();
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        if (between) {
            between();
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
}

unsigned long WmDesktop::ActiveWindow() const {
    const auto active =
        ListProperty(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // 0 when the root has no active window.
    return active.empty() ? 0 : active.front();
}

unsigned long WmDesktop::FocusedClient() const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // Walks up from the focused window to the first one with WM_STATE; None and PointerRoot mean
    // no single window holds the focus.
    const Window root = DefaultRootWindow(display_);
    // The focus may sit on a window inside the client; a frame or the root is no client.
    for (Window window = focus; window != None && window != PointerRoot && window != root;
         window = ParentOf(display_, window)) {
        if (HasProperty(display_, window, "WM_STATE")) {
            return window;
        }
    }
    return 0;
}

std::vector<unsigned long> WmDesktop::ClientStacking() const {
    return ListProperty(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING",
                        XA_WINDOW);
}

unsigned long WmDesktop::ClientOf(unsigned long window, int depth) const {
    // Depth-first, trying children in the order ChildrenOf gives: depth 3 tests the window, its
    // children, grandchildren and great-grandchildren, then stops.
    if (HasProperty(display_, window, "WM_STATE")) {
        return window;
    }
    if (depth == 0) {
        return 0;
    }
    for (Window child : qs::x11::ChildrenOf(display_, window)) {
        if (const unsigned long client = ClientOf(child, depth - 1); client != 0) {
            return client;
        }
    }
    return 0;
}

std::vector<unsigned long> WmDesktop::ScreenStacking() const {
    std::vector<unsigned long> order;
    // Children of the root, in the order ChildrenOf gives; ClientsAbove takes later entries as
    // higher.
    for (Window frame : qs::x11::ChildrenOf(display_, DefaultRootWindow(display_))) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, frame, &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        // Only viewable top-level windows that hold a viewable client within three levels count.
        if (const unsigned long client = ClientOf(frame, 3); client != 0 && Viewable(client)) {
            order.push_back(client);
        }
    }
    return order;
}

std::vector<unsigned long> WmDesktop::ClientsAbove(unsigned long window) const {
    const auto order = ScreenStacking();
    const auto it = std::find(order.begin(), order.end(), window);
    // A window that is not in the order, unmapped or unmanaged, has every listed client above it.
    if (it == order.end()) {
        return order;
    }
    return {it + 1, order.end()};
}

bool WmDesktop::Viewable(unsigned long window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

std::vector<std::string> WmDesktop::States(unsigned long window) const {
    std::vector<std::string> names;
    for (unsigned long atom : ListProperty(display_, window, "_NET_WM_STATE", XA_ATOM)) {
        // Atom names from the server are freed once copied.
        if (char* name = XGetAtomName(display_, atom); name != nullptr) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

bool WmDesktop::HasState(unsigned long window, const char* state) const {
    const auto states = States(window);
    return std::find(states.begin(), states.end(), state) != states.end();
}

std::vector<std::string> WmDesktop::Types(unsigned long window) const {
    std::vector<std::string> names;
    for (unsigned long atom : ListProperty(display_, window, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
        if (char* name = XGetAtomName(display_, atom); name != nullptr) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

std::optional<unsigned long> WmDesktop::WindowDesktop(unsigned long window) const {
    return CardinalProperty(display_, window, "_NET_WM_DESKTOP");
}

std::optional<unsigned long> WmDesktop::CurrentDesktop() const {
    return CardinalProperty(display_, DefaultRootWindow(display_), "_NET_CURRENT_DESKTOP");
}

std::optional<unsigned long> WmDesktop::DesktopCount() const {
    return CardinalProperty(display_, DefaultRootWindow(display_), "_NET_NUMBER_OF_DESKTOPS");
}

bool WmDesktop::OnCurrentDesktop(unsigned long window) const {
    const auto desktop = WindowDesktop(window);
    const auto current = CurrentDesktop();
    // A manager without workspaces shows every window on its one screen.
    if (!desktop || !current) {
        return true;
    }
    // 0xFFFFFFFF means every desktop; CardinalProperty has already cut the values to 32 bits.
    return *desktop == 0xFFFFFFFFul || (*desktop & 0xFFFFFFFFul) == *current;
}

std::optional<WindowRect> WmDesktop::Geometry(unsigned long window) const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = None;
    // The window's origin in root coordinates; a framed client reports its own inner size, without
    // the frame.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return WindowRect{x, y, attributes.width, attributes.height};
}

std::string WmDesktop::Title(unsigned long window) const {
    std::string title;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // At most 1024 32-bit units, i.e. 4096 bytes of title; count is in bytes for this 8-bit
    // property.
    if (XGetWindowProperty(display_, window, AtomOf(display_, "_NET_WM_NAME"), 0, 1024, False,
                           AtomOf(display_, "UTF8_STRING"), &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return title;
}

pid_t WmDesktop::PidOf(unsigned long window) const {
    const auto pid = CardinalProperty(display_, window, "_NET_WM_PID");
    // 0 when the window has no _NET_WM_PID.
    return pid ? static_cast<pid_t>(*pid) : 0;
}

std::vector<unsigned long> WmDesktop::WindowsOf(pid_t pid) const {
    std::vector<unsigned long> windows;
    for (unsigned long window :
         ListProperty(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW)) {
        // Only windows in the manager's client list are searched.
        if (PidOf(window) == pid) {
            windows.push_back(window);
        }
    }
    return windows;
}

unsigned long WmDesktop::TransientFor(unsigned long window) const {
    Window owner = None;
    // 0 when the window has no transient-for hint.
    return XGetTransientForHint(display_, window, &owner) != 0 ? owner : 0;
}

bool WmDesktop::PressKeys(const std::string& combination) {
    std::vector<KeyCode> codes;
    // "Ctrl+Alt+t" presses Control_L, Alt_L and t in that order and releases them in reverse;
    // every name is resolved first, so an unknown one fails before any key goes down.
    for (const std::string& name : Split(combination, '+')) {
        const KeySym symbol = KeySymOf(name);
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
        if (code == 0) {
            return false;
        }
        codes.push_back(code);
    }
    for (KeyCode code : codes) {
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        // Syncing after each event keeps the keys reaching the server one at a time, in order.
        XSync(display_, False);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        XTestFakeKeyEvent(display_, *it, False, CurrentTime);
        XSync(display_, False);
    }
    return true;
}

void WmDesktop::SendRootMessage(unsigned long window, const char* type, long l0, long l1, long l2,
                                long l3, long l4) const {
    qs::x11::SendRootMessage(display_, window, type, l0, l1, l2, l3, l4);
    XSync(display_, False);
}

void WmDesktop::RequestActivate(unsigned long window, int source) {
    // Data: the source indication, a timestamp, and 0 for the requester's active window.
    SendRootMessage(window, "_NET_ACTIVE_WINDOW", source, CurrentTime, 0);
}

void WmDesktop::RequestDesktop(unsigned long desktop) {
    SendRootMessage(DefaultRootWindow(display_), "_NET_CURRENT_DESKTOP", static_cast<long>(desktop),
                    CurrentTime);
}

void WmDesktop::RequestClose(unsigned long window) {
    // Data: a timestamp, then source 2, a pager.
    SendRootMessage(window, "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

void WmDesktop::RequestState(unsigned long window, bool add, const char* state) {
    // Action 1 adds the state and 0 removes it; no second property; source 2, a pager.
    SendRootMessage(window, "_NET_WM_STATE", add ? 1 : 0,
                    static_cast<long>(AtomOf(display_, state)), 0, 2);
}

void WmDesktop::RequestShowingDesktop(bool show) {
    SendRootMessage(DefaultRootWindow(display_), "_NET_SHOWING_DESKTOP", show ? 1 : 0);
}

// The flags come to 0x2000 | 0xF00 | 1 = 0x2F01.
void WmDesktop::RequestMoveResize(unsigned long window, int x, int y, int width, int height) {
    // Source: a pager (bits 12-15); x, y, width and height given (bits 8-11); gravity north-west.
    SendRootMessage(window, "_NET_MOVERESIZE_WINDOW", (2L << 12) | (0xFL << 8) | NorthWestGravity,
                    x, y, width, height);
}

void WmDesktop::RequestIconify(unsigned long window) {
    // The ICCCM way of asking a manager to iconify a window.
    SendRootMessage(window, "WM_CHANGE_STATE", IconicState);
}

void WmDesktop::RaiseOrdinaryWindowAbove() {
    // The above state keeps it over ordinary windows, and the direct raise applies at once.
    RequestState(ordinary_, true, "_NET_WM_STATE_ABOVE");
    XRaiseWindow(display_, ordinary_);
    XSync(display_, False);
}

unsigned long WmDesktop::OpenNewWindow(const std::string& title) {
    // A 500x300 window at 200,150 with a light blue background.
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 200, 150, 500,
                                              300, 0, 0, 0xC0C0FF);
    XStoreName(display_, window, title.c_str());
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(display_, window, &hints);
    XSelectInput(display_, window, KeyPressMask);
    XMapRaised(display_, window);
    XSync(display_, False);
    own_windows_.push_back(window);
    // 0 when it is not managed within 10 s.
    const bool managed =
        WaitFor([&] { return Viewable(window) && HasProperty(display_, window, "WM_STATE"); }, 10s);
    return managed ? window : 0;
}

bool WmDesktop::TypeReachesOrdinaryWindow(const char* key) {
    // Earlier keys of the ordinary window are no answer to this one.
    XSync(display_, False);
    Drain();
    // Zeroed after draining, so only presses from this call are counted.
    ordinary_keys_ = 0;
    const KeyCode code = XKeysymToKeycode(display_, KeySymOf(key));
    if (code == 0) {
        return false;
    }
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    // The round trip: the server has handled the fake key before it answers, and events go out
    // in order, so the window's key event (if any) is in the queue now.
    XSync(display_, False);
    Drain();
    // True only if the press reached the ordinary window itself; a key grabbed by the manager or
    // sent to another focus gives false.
    return ordinary_keys_ > 0;
}

bool WmDesktop::SyncWithManager() {
    // Events reach the manager in the order the server had them; it handles its requests and
    // key bindings in that order too.
    marker_on_ = !marker_on_;
    RequestState(ordinary_, marker_on_, "_NET_WM_STATE_SKIP_PAGER");
    return WaitFor([&] { return HasState(ordinary_, "_NET_WM_STATE_SKIP_PAGER") == marker_on_; },
                   10s);
}

std::vector<WmDesktop::UnmanagedWindow> WmDesktop::UnmanagedWindows() const {
    std::vector<UnmanagedWindow> windows;
    for (Window window : qs::x11::ChildrenOf(display_, DefaultRootWindow(display_))) {
        XWindowAttributes attributes{};
        // Kept only: override-redirect, viewable, InputOutput and at least partly on screen, so a
        // window at x -400 that is 400 wide (x + width = 0) is left out.
        if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
            !attributes.override_redirect || attributes.map_state != IsViewable ||
            attributes.c_class != InputOutput || attributes.x >= screen_width_ ||
            attributes.y >= screen_height_ || attributes.x + attributes.width <= 0 ||
            attributes.y + attributes.height <= 0) {
            continue;
        }
        const pid_t pid = ClientPid(display_, window);
        windows.push_back({window, pid, ProgramOf(pid)});
    }
    return windows;
}

std::vector<WmDesktop::UnmanagedWindow>
WmDesktop::UnmanagedWindowsAbove(unsigned long window) const {
    const auto order = qs::x11::ChildrenOf(display_, DefaultRootWindow(display_));
    // Unmanaged windows are compared with the window's top-level ancestor, since that is what sits
    // among the root's children.
    const Window frame = qs::x11::TopLevelOf(display_, window);
    const auto at = std::find(order.begin(), order.end(), frame);
    std::vector<UnmanagedWindow> above;
    for (const UnmanagedWindow& unmanaged : UnmanagedWindows()) {
        const auto it = std::find(order.begin(), order.end(), unmanaged.id);
        // If that top-level window is not among the root's children, nothing counts as above.
        if (at != order.end() && it > at) {
            above.push_back(unmanaged);
        }
    }
    return above;
}

bool WmDesktop::BelowOrGone(unsigned long unmanaged, unsigned long window) const {
    const auto above = UnmanagedWindowsAbove(window);
    // True also when the unmanaged window no longer exists or is no longer viewable.
    return std::none_of(above.begin(), above.end(),
                        [&](const UnmanagedWindow& w) { return w.id == unmanaged; });
}

unsigned long WmDesktop::OpenUnmanagedWindow(const std::string& wm_class) {
    XSetWindowAttributes attributes{};
    // Override-redirect, so the manager neither frames nor places it.
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF00FF;
    // Centred 400x80: on a 1024x768 screen it sits at 312,344.
    const Window window =
        XCreateWindow(display_, DefaultRootWindow(display_), screen_width_ / 2 - 200,
                      screen_height_ / 2 - 40, 400, 80, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XClassHint class_hint{const_cast<char*>(wm_class.c_str()), const_cast<char*>(wm_class.c_str())};
    XSetClassHint(display_, window, &class_hint);
    XStoreName(display_, window, wm_class.c_str());
    XMapRaised(display_, window);
    XSync(display_, False);
    own_windows_.push_back(window);
    return window;
}

void WmDesktop::Raise(unsigned long window) {
    XRaiseWindow(display_, window);
    XSync(display_, False);
}

void WmDesktop::MovePointer(int x, int y) {
    // Screen -1 means the current screen.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

} // namespace qs::test
