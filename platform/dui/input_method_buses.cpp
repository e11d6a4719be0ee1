/*
 * Resolves the bus address for an input method's program, connects to that bus with a bounded
 * wait, and asks whether a given process holds the program's name there. NameHeld picks the
 * address (SessionAddress or IBusAddress) and calls Connect, which keeps one Bus per address in
 * buses_. Connect reuses an open connection and, after a failed attempt, refuses to try again
 * until kRetryAfter has passed. On the session bus the owner's process id is compared with the
 * process. On IBus's bus only an owner must exist, and ProcessConnectedTo then matches the
 * process's socket inodes against the peers of the bus socket.
 */
#include "platform/dui/input_method_buses.h"

#include "platform/sys/unix_socket_table.h"

#include <gio/gio.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace dui {

namespace {

using namespace std::chrono_literals;

// How long one question to a bus may take, and how long connecting to it may take.
constexpr int kAnswerMs = 250;
constexpr auto kConnectLimit = 500ms;
// A bus that could not be reached is tried again after this long.
constexpr auto kRetryAfter = 5s;

// Lets unique_ptr release GObjects and GVariants with their own unref calls.
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct VariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

// An unset variable and an empty one both give "", and callers treat both as absent.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A missing or unreadable file gives "".
std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The peers of every unix socket bound to `name`: the listening socket's and those it accepted,
// as the kernel's socket diagnosis lists them. What was read in time when the kernel does not
// answer in full.
std::set<unsigned long> PeersOfSocketsNamed(const std::string& name) {
    std::vector<qs::sys::UnixSocket> sockets;
    std::string error;
    // The error text is not checked: whatever sockets were listed within kAnswerMs are used, even
    // a partial list.
    qs::sys::ReadUnixSockets(sockets, error, std::chrono::milliseconds(kAnswerMs));
    std::set<unsigned long> peers;
    for (const qs::sys::UnixSocket& socket : sockets) {
        // Entries with peer 0 are skipped, so only sockets that have a peer are collected.
        if (socket.peer != 0 && socket.name == name) {
            peers.insert(socket.peer);
        }
    }
    return peers;
}

} // namespace

// Per-address state. ever_failed separates a real failure time from the default time_point in
// failed.
struct InputMethodBuses::Bus {
    std::unique_ptr<GDBusConnection, ObjectDeleter> connection;
    std::chrono::steady_clock::time_point failed{};
    bool ever_failed = false;
};

InputMethodBuses::InputMethodBuses() = default;
InputMethodBuses::~InputMethodBuses() = default;

std::string InputMethodBuses::SessionAddress() {
    // Only a session bus that is there: without an address GIO would start one of its own.
    if (std::string bus = Environment("DBUS_SESSION_BUS_ADDRESS"); !bus.empty()) {
        return bus;
    }
    // For example, XDG_RUNTIME_DIR=/run/user/1000 gives "unix:path=/run/user/1000/bus", but only
    // when that socket file exists.
    if (const std::string runtime = Environment("XDG_RUNTIME_DIR"); !runtime.empty()) {
        const std::string socket = runtime + "/bus";
        if (::access(socket.c_str(), F_OK) == 0) {
            return "unix:path=" + socket;
        }
    }
    return "";
}

std::string InputMethodBuses::IBusAddress() {
    if (std::string address = Environment("IBUS_ADDRESS"); !address.empty()) {
        return address;
    }
    // IBus writes its address for each display to
    // $XDG_CONFIG_HOME/ibus/bus/MACHINE-ID-HOST-NUMBER ("unix" for a display of this machine).
    const std::string display = Environment("DISPLAY");
    // For DISPLAY ":0.0" the colon is at 0, giving host "unix" and number "0". For "box:1" the
    // host is "box" and the number "1".
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        return "";
    }
    const std::string host = colon == 0 ? "unix" : display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    std::string machine = FirstLine("/etc/machine-id");
    if (machine.empty()) {
        machine = FirstLine("/var/lib/dbus/machine-id");
    }
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty()) {
        config = Environment("HOME") + "/.config";
    }
    std::ifstream in(config + "/ibus/bus/" + machine + "-" + host + "-" + number);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("IBUS_ADDRESS=", 0) == 0) {
            // 13 is the length of "IBUS_ADDRESS=".
            return line.substr(13);
        }
    }
    return "";
}

// Walks the comma-separated pairs after "unix:", and the first path= or abstract= pair wins. For
// example, "unix:abstract=/tmp/x,guid=1" gives a NUL followed by "/tmp/x".
std::string InputMethodBuses::SocketName(const std::string& address) {
    if (address.rfind("unix:", 0) != 0) {
        return "";
    }
    const std::string rest = address.substr(5);
    std::size_t start = 0;
    while (start < rest.size()) {
        // find returns npos for the last pair, and min clamps that to the end of the text.
        const std::size_t end = std::min(rest.find(',', start), rest.size());
        const std::string pair = rest.substr(start, end - start);
        if (pair.rfind("path=", 0) == 0) {
            return pair.substr(5);
        }
        if (pair.rfind("abstract=", 0) == 0) {
            return std::string(1, '\0') + pair.substr(9);
        }
        start = end + 1;
    }
    return "";
}

bool InputMethodBuses::ProcessConnectedTo(pid_t pid, const std::string& name) {
    if (name.empty()) {
        return false;
    }
    const std::set<unsigned long> sockets =
        qs::sys::SocketInodesOf(pid).value_or(std::set<unsigned long>{});
    if (sockets.empty()) {
        return false;
    }
    for (unsigned long peer : PeersOfSocketsNamed(name)) {
        if (sockets.count(peer) != 0) {
            return true;
        }
    }
    return false;
}

GDBusConnection* InputMethodBuses::Connect(const std::string& address) {
    if (address.empty()) {
        return nullptr;
    }
    // operator[] creates the entry on first use. Entries are never removed, so a failure time
    // outlives the connection.
    std::unique_ptr<Bus>& bus = buses_[address];
    if (!bus) {
        bus = std::make_unique<Bus>();
    }
    if (bus->connection && !g_dbus_connection_is_closed(bus->connection.get())) {
        return bus->connection.get();
    }
    // A closed connection is dropped and a new one is tried.
    bus->connection.reset();
    const auto now = std::chrono::steady_clock::now();
    // A bus that failed at time t returns nothing at t+3s without any attempt, and is tried again
    // at t+6s.
    if (bus->ever_failed && now - bus->failed < kRetryAfter) {
        return nullptr;
    }
    // Connected in GIO's own thread; this thread waits for it only so long. A bus that never
    // answers keeps that thread, not this one.
    struct Outcome {
        GDBusConnection* connection = nullptr;
        bool done = false;
    };
    // The callback receives its own heap copy of the shared_ptr and deletes it. The Outcome
    // therefore stays valid for whichever side finishes last.
    auto* outcome = new std::shared_ptr<Outcome>(std::make_shared<Outcome>());
    std::shared_ptr<Outcome> mine = *outcome;
    // While this private context is the thread default, the connect callback is dispatched in it,
    // and it runs only when the loop below iterates the context.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* shared = static_cast<std::shared_ptr<Outcome>*>(data);
            (*shared)->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
            (*shared)->done = true;
            delete shared;
        },
        outcome);
    const auto deadline = now + kConnectLimit;
    while (!mine->done && std::chrono::steady_clock::now() < deadline) {
        // The loop polls without blocking and sleeps 1 ms whenever nothing was dispatched, until
        // the callback has run or 500 ms have passed.
        if (!g_main_context_iteration(context, FALSE)) {
            std::this_thread::sleep_for(1ms);
        }
    }
    if (!mine->done) {
        g_cancellable_cancel(cancellable);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(cancellable);
    // Both a timeout and an error from the finish call end here, and both start the retry wait.
    if (mine->connection == nullptr) {
        bus->ever_failed = true;
        bus->failed = std::chrono::steady_clock::now();
        return nullptr;
    }
    // With exit-on-close off, a bus that closes does not end this process.
    g_dbus_connection_set_exit_on_close(mine->connection, FALSE);
    bus->connection.reset(mine->connection);
    return bus->connection.get();
}

BusNameHeld InputMethodBuses::NameHeld(const InputMethodProgram& program, pid_t pid) {
    const std::string address =
        program.bus == InputMethodBus::Session ? SessionAddress() : IBusAddress();
    GDBusConnection* connection = Connect(address);
    if (connection == nullptr) {
        return BusNameHeld::NoBus;
    }
    // GetConnectionUnixProcessID names the owner's process, while GetNameOwner only shows that the
    // name has an owner.
    const char* method =
        program.bus == InputMethodBus::Session ? "GetConnectionUnixProcessID" : "GetNameOwner";
    GError* error = nullptr;
    std::unique_ptr<GVariant, VariantDeleter> reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        g_variant_new("(s)", program.bus_name), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerMs,
        nullptr, &error));
    if (!reply) {
        // The bus answered that nobody holds the name; a bus that did not answer is none.
        const bool answered = error != nullptr && g_dbus_error_is_remote_error(error);
        g_clear_error(&error);
        return answered ? BusNameHeld::NotHeld : BusNameHeld::NoBus;
    }
    if (program.bus == InputMethodBus::Session) {
        guint32 owner = 0;
        g_variant_get(reply.get(), "(u)", &owner);
        return static_cast<pid_t>(owner) == pid ? BusNameHeld::Held : BusNameHeld::NotHeld;
    }
    // Here the name has an owner, and the process must also hold a connection to this bus's
    // socket.
    return ProcessConnectedTo(pid, SocketName(address)) ? BusNameHeld::Held : BusNameHeld::NotHeld;
}

} // namespace dui
