/*
 * Provides the rotation-aware size helpers and the mode matching that display back-ends share,
 * plus FakeDisplayBackend, which keeps outputs and user monitors in public fields that tests set
 * directly. Monitors derives automatic monitors from active outputs that no user monitor claims.
 * Apply records every layout it receives and checks it against a copy of the outputs with
 * FindMode. It replaces the outputs only when every entry succeeds. AddMonitor and DeleteMonitor
 * edit user_monitors, so the next Monitors call reflects them, and the fail flags force the
 * matching calls to fail.
 */
#include "platform/display/display_backend.h"

#include <algorithm>
#include <cstdlib>

namespace qs::display {

int ShownWidth(const OutputLayout& output) {
    // Left and Right swap the mode's sides: a 1920x1080 mode turned 90 degrees shows 1080 wide and
    // 1920 high.
    const bool quarter = output.rotation == Rotation::Left || output.rotation == Rotation::Right;
    return quarter ? output.mode.height : output.mode.width;
}

int ShownHeight(const OutputLayout& output) {
    const bool quarter = output.rotation == Rotation::Left || output.rotation == Rotation::Right;
    return quarter ? output.mode.width : output.mode.height;
}

const DisplayMode* FindMode(const OutputLayout& output, const DisplayMode& wanted) {
    // Id 0 means unknown, so it skips the id search and goes straight to matching by size.
    if (wanted.id != 0) {
        for (const auto& mode : output.modes) {
            if (mode.id == wanted.id) {
                return &mode;
            }
        }
    }
    const DisplayMode* best = nullptr;
    for (const auto& mode : output.modes) {
        if (mode.width != wanted.width || mode.height != wanted.height) {
            continue;
        }
        // Strict less-than keeps the first mode on a tie. Wanting 60000 mHz among 59940 and 60020
        // picks 60020 (difference 20 against 60).
        if (best == nullptr || std::abs(mode.refresh_mhz - wanted.refresh_mhz) <
                                   std::abs(best->refresh_mhz - wanted.refresh_mhz)) {
            best = &mode;
        }
    }
    // Null when no mode has the exact width and height.
    return best;
}

bool FakeDisplayBackend::Monitors(std::vector<MonitorInfo>& monitors, std::string& error) {
    monitors.clear();
    if (fail_monitors) {
        error = "monitors cannot be listed";
        return false;
    }
    for (const auto& output : outputs) {
        // An output listed by any user monitor gets no automatic monitor, since the user monitor
        // shows it.
        const bool shown_by_user = std::any_of(
            user_monitors.begin(), user_monitors.end(), [&](const MonitorInfo& monitor) {
                return std::find(monitor.outputs.begin(), monitor.outputs.end(), output.name) !=
                       monitor.outputs.end();
            });
        if (output.active && !shown_by_user) {
            MonitorInfo monitor;
            monitor.name = output.name;
            // The rectangle uses the shown size, so a rotated output's sides are swapped; physical
            // size stays 0.
            monitor.rect = {output.x, output.y, ShownWidth(output), ShownHeight(output)};
            monitor.primary = output.primary;
            monitors.push_back(std::move(monitor));
        }
    }
    // User monitors follow the automatic ones, copied and marked not automatic whatever their
    // stored flag.
    for (MonitorInfo monitor : user_monitors) {
        monitor.automatic = false;
        monitors.push_back(std::move(monitor));
    }
    return true;
}

bool FakeDisplayBackend::DeleteMonitor(const std::string& name, std::string& error) {
    const auto it = std::find_if(user_monitors.begin(), user_monitors.end(),
                                 [&](const MonitorInfo& monitor) { return monitor.name == name; });
    // The same message is given whether the flag forces failure or no user monitor has that name.
    if (fail_delete_monitor || it == user_monitors.end()) {
        error = "no user monitor " + name;
        return false;
    }
    user_monitors.erase(it);
    return true;
}

bool FakeDisplayBackend::AddMonitor(const MonitorInfo& monitor, std::string& error) {
    if (monitor.name.empty()) {
        error = "a monitor needs a name";
        return false;
    }
    // Adding an existing name replaces the old monitor and moves it to the end.
    std::erase_if(user_monitors,
                  [&](const MonitorInfo& other) { return other.name == monitor.name; });
    user_monitors.push_back(monitor);
    user_monitors.back().automatic = false;
    return true;
}

bool FakeDisplayBackend::Outputs(std::vector<OutputLayout>& out, std::string&) {
    // Never fails, so the error is left untouched.
    out = outputs;
    return true;
}

bool FakeDisplayBackend::Apply(const std::vector<OutputLayout>& layout, std::string& error) {
    // Recorded before any check, so refused layouts appear in applied too.
    applied.push_back(layout);
    if (fail_apply) {
        error = "the display server refused the layout";
        return false;
    }
    // Changes go to a copy that an early return discards, so a refused layout leaves outputs as
    // before.
    std::vector<OutputLayout> next = outputs;
    bool primary_named = false;
    for (const auto& wanted : layout) {
        OutputLayout* output = nullptr;
        // With no break, the last output of a duplicated name is the one changed.
        for (auto& candidate : next) {
            if (candidate.name == wanted.name) {
                output = &candidate;
            }
        }
        if (output == nullptr) {
            error = "no output " + wanted.name;
            return false;
        }
        // An output going off keeps its mode, position and rotation; only active changes.
        output->active = wanted.active;
        if (wanted.active) {
            const DisplayMode* mode = FindMode(*output, wanted.mode);
            // An active output must be connected and offer a matching mode. The stored mode is the
            // output's own, so id and refresh come from the output rather than the request.
            if (!output->connected || mode == nullptr) {
                error = "output " + wanted.name + " cannot show that mode";
                return false;
            }
            output->mode = *mode;
            output->x = wanted.x;
            output->y = wanted.y;
            output->rotation = wanted.rotation;
        }
        primary_named = primary_named || (wanted.active && wanted.primary);
    }
    // Primary marks move only if the layout names an active output as primary. Then every other
    // mark is cleared; otherwise the old marks stay, even on outputs just switched off.
    if (primary_named) {
        for (auto& output : next) {
            output.primary = false;
            for (const auto& wanted : layout) {
                if (wanted.name == output.name && wanted.primary && wanted.active) {
                    output.primary = true;
                }
            }
        }
    }
    outputs = std::move(next);
    return true;
}

} // namespace qs::display
