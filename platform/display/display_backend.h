#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qs::display {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A monitor of the desktop: an area of the screen that one or more outputs show. The server
// makes one for each output on the desktop (automatic); a user may define others that divide an
// output's picture (`xrandr --setmonitor`), each of which the desktop treats as a screen.
struct MonitorInfo {
    std::string name;
    Rect rect;
    bool primary = false;
    bool automatic = true;
    int width_mm = 0;
    int height_mm = 0;
    std::vector<std::string> outputs; // the outputs it shows, by name
};

struct DisplayMode {
    std::uint64_t id = 0; // the display server's id of the mode; 0 when unknown
    int width = 0;
    int height = 0;
    int refresh_mhz = 0;
};

// Rotation as the display server counts it: 0, 90, 180 or 270 degrees.
enum class Rotation { Normal = 0, Left = 90, Inverted = 180, Right = 270 };

// One video output with what it shows. An output that is not active is off the desktop.
struct OutputLayout {
    std::string name;       // "HDMI-1"
    bool connected = false; // a monitor is attached
    bool active = false;    // the output is on the desktop
    bool primary = false;
    DisplayMode mode; // the mode shown; meaningful when active
    int x = 0;
    int y = 0;
    Rotation rotation = Rotation::Normal;
    std::vector<DisplayMode> modes; // the modes the monitor offers, its preferred one first
};

// The display configuration of the desktop. One object speaks for one desktop; it may be
// used from any one thread at a time.
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    virtual bool Monitors(std::vector<MonitorInfo>& monitors, std::string& error) = 0;
    // Every output, connected or not. Exactly one active output is primary whenever one is
    // active: the one the server names, else the one at
    // the desktop's origin.
    virtual bool Outputs(std::vector<OutputLayout>& outputs, std::string& error) = 0;
    // Puts the whole layout in force at once: the outputs named and active get their mode,
    // position and rotation, the ones named and not active go off, outputs not named keep what
    // they have; the primary mark moves to the output marked primary. A mode is found by its
    // id, else by its size. False with the reason when the layout could not be put in force;
    // a layout refused half-way leaves the desktop as it was before the call.
    virtual bool Apply(const std::vector<OutputLayout>& layout, std::string& error) = 0;
    // Removes a monitor a user defined (the outputs it showed get their own monitors again).
    virtual bool DeleteMonitor(const std::string& name, std::string& error) {
        error = "monitors cannot be removed on " + name + "'s display";
        return false;
    }
    // Defines a monitor as it was (a user's, taken back by DeleteMonitor).
    virtual bool AddMonitor(const MonitorInfo& monitor, std::string& error) {
        error = "monitors cannot be defined on " + monitor.name + "'s display";
        return false;
    }
};

// RandR 1.5 on the X display named (empty: $DISPLAY). Each call opens its own connection,
// so the back-end holds no connection between calls. Null when RandR 1.5 is not offered or
// no display can be opened; the reason is then in error.
std::unique_ptr<DisplayBackend> MakeXrandrBackend(const std::string& display_name,
                                                  std::string& error);

// A fake display table for tests: the outputs as given, one monitor per active output that no
// user monitor shows, the user monitors as given, and every applied layout recorded. A layout that
// names an unknown output or a mode the output does not offer is refused, as the display server
// would.
class FakeDisplayBackend final : public DisplayBackend {
public:
    std::vector<OutputLayout> outputs;
    std::vector<MonitorInfo> user_monitors;
    bool fail_monitors = false;
    bool fail_delete_monitor = false;
    bool fail_apply = false;
    std::vector<std::vector<OutputLayout>> applied;

    bool Monitors(std::vector<MonitorInfo>& monitors, std::string& error) override;
    bool Outputs(std::vector<OutputLayout>& out, std::string& error) override;
    bool Apply(const std::vector<OutputLayout>& layout, std::string& error) override;
    bool DeleteMonitor(const std::string& name, std::string& error) override;
    bool AddMonitor(const MonitorInfo& monitor, std::string& error) override;
};

// Width and height as the output shows them on the desktop (swapped when turned a quarter).
int ShownWidth(const OutputLayout& output);
int ShownHeight(const OutputLayout& output);

// The mode of an output that matches a wanted one: the same id, else the same size with the
// nearest refresh. Null when the output offers no such mode.
const DisplayMode* FindMode(const OutputLayout& output, const DisplayMode& wanted);

} // namespace qs::display
