#include "platform/win/exit_signals.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace qs::win {

namespace {
constexpr int kExitSignals[] = {SIGTERM, SIGHUP};
} // namespace

struct ExitSignalWatch::Source {
    ExitSignalWatch* watch = nullptr;
    int signal = 0;
    guint id = 0;
};

ExitSignalWatch::ExitSignalWatch(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)), sources_(new Source[std::size(kExitSignals)]),
      count_(static_cast<int>(std::size(kExitSignals))) {
    for (int i = 0; i < count_; ++i) {
        sources_[i].watch = this;
        sources_[i].signal = kExitSignals[i];
        sources_[i].id =
            g_unix_signal_add(kExitSignals[i], &ExitSignalWatch::OnSignal, &sources_[i]);
    }
}

ExitSignalWatch::~ExitSignalWatch() {
    // GLib gives the signal its default action back when its last source goes.
    for (int i = 0; i < count_; ++i) {
        if (sources_[i].id != 0) {
            g_source_remove(sources_[i].id);
        }
    }
    delete[] sources_;
}

int ExitSignalWatch::OnSignal(void* data) {
    auto* source = static_cast<Source*>(data);
    if (source->watch->on_signal_) {
        source->watch->on_signal_(source->signal);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace qs::win
