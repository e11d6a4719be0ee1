#include "platform/win/keep_awake.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace qs::win {

namespace {

// D-Bus calls at start-up must not hold the program up when a service hangs.
constexpr int kDbusTimeoutMs = 1000;

GDBusConnection* Bus(GBusType type) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
    g_clear_error(&error);
    return bus;
}

} // namespace

KeepAwake::~KeepAwake() {
    Release();
}

std::vector<std::string> KeepAwake::Hold(const std::string& reason) {
    if (!screensaver_held_) {
        if (GDBusConnection* bus = Bus(G_BUS_TYPE_SESSION); bus != nullptr) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver", "Inhibit",
                g_variant_new("(ss)", "QSExam", reason.c_str()), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NO_AUTO_START, kDbusTimeoutMs, nullptr, &error);
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &screensaver_cookie_);
                g_variant_unref(reply);
                screensaver_held_ = true;
            }
            g_clear_error(&error);
            g_object_unref(bus);
        }
    }
    if (logind_fd_ < 0) {
        if (GDBusConnection* bus = Bus(G_BUS_TYPE_SYSTEM); bus != nullptr) {
            GError* error = nullptr;
            GUnixFDList* fds = nullptr;
            GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
                bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", "Inhibit",
                g_variant_new("(ssss)", "idle:sleep", "QSExam", reason.c_str(), "block"),
                G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kDbusTimeoutMs, nullptr,
                &fds, nullptr, &error);
            if (reply != nullptr && fds != nullptr) {
                gint32 index = -1;
                g_variant_get(reply, "(h)", &index);
                logind_fd_ = g_unix_fd_list_get(fds, index, nullptr);
            }
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            if (fds != nullptr) {
                g_object_unref(fds);
            }
            g_clear_error(&error);
            g_object_unref(bus);
        }
    }
    if (display_ == nullptr) {
        display_ = XOpenDisplay(nullptr);
        int event_base = 0;
        int error_base = 0;
        if (display_ != nullptr && XScreenSaverQueryExtension(display_, &event_base, &error_base)) {
            XScreenSaverSuspend(display_, True);
            XFlush(display_);
        } else if (display_ != nullptr) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
    }
    return Held();
}

void KeepAwake::Release() {
    if (screensaver_held_) {
        if (GDBusConnection* bus = Bus(G_BUS_TYPE_SESSION); bus != nullptr) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver", "UnInhibit",
                g_variant_new("(u)", screensaver_cookie_), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                kDbusTimeoutMs, nullptr, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            g_object_unref(bus);
        }
        screensaver_held_ = false;
    }
    if (logind_fd_ >= 0) {
        // logind lets the inhibitor go when its descriptor closes.
        ::close(logind_fd_);
        logind_fd_ = -1;
    }
    if (display_ != nullptr) {
        XScreenSaverSuspend(display_, False);
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

std::vector<std::string> KeepAwake::Held() const {
    std::vector<std::string> held;
    if (screensaver_held_) {
        held.push_back("screensaver");
    }
    if (logind_fd_ >= 0) {
        held.push_back("logind");
    }
    if (display_ != nullptr) {
        held.push_back("x11");
    }
    return held;
}

} // namespace qs::win
