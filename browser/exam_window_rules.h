#pragma once

// The exam browser window's rules that need no window: the lock-state report to the page, the
// position filter while the exam is locked, the page-result routing table and the geometry of
// the exit button, the popups, page fullscreen and a tab's browser area. The window applies
// them; tests check them as tables.

#include "browser/bridge_caller.h"
#include "platform/win/win_types.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace exam_window {

// The control classes that keep their area out of the caption of the exam window and its
// windows (they take clicks, menus included).
const std::vector<std::wstring>& CaptionClickClasses();

// Page results go to the frame that last asked for that kind of result.
class CallbackKeyTable {
public:
    // Any thread (the engine's UI thread registers).
    void Register(const std::string& key, const BridgeCaller& caller);
    // The frame registered for the key, if any.
    std::optional<BridgeCaller> Lookup(const std::string& key) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, BridgeCaller> keys_;
};

// What the page was last told about the exam lock. A lifecycle result that would repeat the
// state already reported is dropped; every change, and the first report, goes through.
// Opening screen cutting forgets the reported state, so the next report always goes through.
class LockStateReport {
public:
    // A lock-state report (the hub's WM_EXAM_LOCK_STATE); answers whether the lifecycle result
    // that follows is to reach the page.
    bool Report(int state);
    // Whether the lifecycle result that follows the last report goes through.
    bool PassNextResult() const { return pass_next_; }
    void Forget();
    // -1 nothing reported, else the last reported state.
    int LastState() const { return last_; }

private:
    int last_ = -1;
    bool pass_next_ = true;
};

// The position filter while locked. Answers true when the request was changed and is to be
// answered 0 (not passed on); `log_line` receives the debugger line to write.
bool FilterLockedWindowPos(WINDOWPOS& pos, SIZE screen, std::string& log_line);

// The exit button's rectangle in client coordinates.
RECT ExitButtonRect(int client_width, int dpi);

// Where a popup goes: above its toolbar control (screen rectangle), kept on the screen, or
// parked at (10000, 10000) when hiding.
POINT PopupTarget(const RECT& control_screen, SIZE popup, int dpi, int screen_width, bool show);
inline constexpr POINT kParkedPosition{10000, 10000};

// The hover area of a toolbar control (client rectangle extended upwards).
RECT PopupHoverArea(const RECT& control, int dpi);

// Page fullscreen: the window rectangle that makes the content rectangle (client coordinates)
// cover the screen exactly.
RECT PageFullscreenRect(const RECT& window, const RECT& content_client, SIZE screen);

// A tab's browser area in client coordinates (multiply before dividing, so each DPI rounds the
// same way everywhere).
struct TabChrome {
    bool tab_bar_visible = false;
    bool close_strip_visible = false;
    bool has_toolbar = false;
    int toolbar_height = 0;
};
RECT TabContentRect(const RECT& client, const TabChrome& chrome, int dpi, bool progress_offset);

// The reminder's place over its parent.
POINT CloseRemindPosition(const RECT& parent, int dpi);
SIZE CloseRemindSize(int dpi);

// Whether a load error asks for the DNS repair: name not resolved (-105) with both proxy flags
// set and IS_NDS off.
bool WantsDnsRepair(int error_code, bool use_proxy, bool direct_connect, bool is_nds);

// The kind of a line the window's front keeper reports: the line without the window it names
// ("… put below it (0x2a00007)" is of the kind "… put below it"). Other programs can make
// windows without end; their lines are folded by kind.
std::string FrontReportKind(const std::string& line);

} // namespace exam_window
