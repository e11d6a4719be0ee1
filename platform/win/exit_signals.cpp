#include "platform/win/exit_signals.h"

#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <mutex>

namespace qs::win {

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Written to the pipe by the watch's end: no signal has this number.
constexpr unsigned char kStopByte = 0;

// The pipe's write end while a watch lives (-1 otherwise): all the handler may touch.
std::atomic<int> g_write_fd{-1};
std::atomic<bool> g_in_use{false};
struct sigaction g_previous[std::size(kExitSignals)];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the descriptor");

// Async-signal-safe: one write(2), errno kept for the code the signal interrupted.
void OnExitSignal(int signal) {
    const int saved = errno;
    const int fd = g_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto number = static_cast<unsigned char>(signal);
        // A full pipe (thousands of signals unread) drops this one: the first is what counts.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

// What the UI thread's hand-overs share with the watch: a watch that is gone drops them.
struct ExitSignalWatch::Shared {
    std::mutex mutex;
    bool alive = true;
    std::function<void(int)> on_signal;
};

ExitSignalWatch::ExitSignalWatch(std::function<void(int)> on_received,
                                 std::function<void(int)> on_signal)
    : on_received_(std::move(on_received)), shared_(std::make_shared<Shared>()) {
    shared_->on_signal = std::move(on_signal);
    bool expected = false;
    if (!g_in_use.compare_exchange_strong(expected, true)) {
        return;
    }
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        pipe_[0] = pipe_[1] = -1;
        g_in_use = false;
        return;
    }
    // The handler must never wait; the thread waits on its end.
    ::fcntl(pipe_[1], F_SETFL, ::fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
    g_write_fd = pipe_[1];
    thread_ = std::jthread([this] { Read(); });
    struct sigaction action {};
    action.sa_handler = &OnExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kExitSignals); ++i) {
        ::sigaction(kExitSignals[i], &action, &g_previous[i]);
    }
    watching_ = true;
}

ExitSignalWatch::~ExitSignalWatch() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->alive = false;
    }
    if (!watching_) {
        return;
    }
    for (size_t i = 0; i < std::size(kExitSignals); ++i) {
        ::sigaction(kExitSignals[i], &g_previous[i], nullptr);
    }
    g_write_fd = -1;
    // The thread reads what came before, then the stop (a pipe full of signals is being
    // emptied by it).
    const unsigned char stop = kStopByte;
    while (::write(pipe_[1], &stop, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
        if (errno == EAGAIN) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    thread_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    g_in_use = false;
}

void ExitSignalWatch::Read() {
    pthread_setname_np(pthread_self(), "qs-exit-signals");
    // One signal on its way to the UI thread.
    struct Handover {
        std::shared_ptr<Shared> shared;
        int signal = 0;
    };
    for (;;) {
        unsigned char number = kStopByte;
        const ssize_t got = ::read(pipe_[0], &number, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != 1 || number == kStopByte) {
            return;
        }
        if (on_received_) {
            on_received_(number);
        }
        auto* handover = new Handover{shared_, number};
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* handover = static_cast<Handover*>(data);
                std::function<void(int)> on_signal;
                {
                    std::lock_guard lock(handover->shared->mutex);
                    if (handover->shared->alive) {
                        on_signal = handover->shared->on_signal;
                    }
                }
                if (on_signal) {
                    on_signal(handover->signal);
                }
                return G_SOURCE_REMOVE;
            },
            handover, [](gpointer data) { delete static_cast<Handover*>(data); });
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }
}

} // namespace qs::win
