#include "platform/display/display_backend.h"

#include <cstdlib>

namespace qs::display {

int ShownWidth(const OutputLayout& output) {
    const bool quarter = output.rotation == Rotation::Left || output.rotation == Rotation::Right;
    return quarter ? output.mode.height : output.mode.width;
}

int ShownHeight(const OutputLayout& output) {
    const bool quarter = output.rotation == Rotation::Left || output.rotation == Rotation::Right;
    return quarter ? output.mode.width : output.mode.height;
}

const DisplayMode* FindMode(const OutputLayout& output, const DisplayMode& wanted) {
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
        if (best == nullptr || std::abs(mode.refresh_mhz - wanted.refresh_mhz) <
                                   std::abs(best->refresh_mhz - wanted.refresh_mhz)) {
            best = &mode;
        }
    }
    return best;
}

bool FakeDisplayBackend::Monitors(std::vector<MonitorInfo>& monitors, std::string& error) {
    monitors.clear();
    if (fail_monitors) {
        error = "monitors cannot be listed";
        return false;
    }
    for (const auto& output : outputs) {
        if (output.active) {
            monitors.push_back({output.name,
                                {output.x, output.y, ShownWidth(output), ShownHeight(output)},
                                output.primary});
        }
    }
    return true;
}

bool FakeDisplayBackend::Outputs(std::vector<OutputLayout>& out, std::string&) {
    out = outputs;
    return true;
}

bool FakeDisplayBackend::Apply(const std::vector<OutputLayout>& layout, std::string& error) {
    applied.push_back(layout);
    if (fail_apply) {
        error = "the display server refused the layout";
        return false;
    }
    std::vector<OutputLayout> next = outputs;
    bool primary_named = false;
    for (const auto& wanted : layout) {
        OutputLayout* output = nullptr;
        for (auto& candidate : next) {
            if (candidate.name == wanted.name) {
                output = &candidate;
            }
        }
        if (output == nullptr) {
            error = "no output " + wanted.name;
            return false;
        }
        output->active = wanted.active;
        if (wanted.active) {
            const DisplayMode* mode = FindMode(*output, wanted.mode);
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
