#pragma once

// What the hub reaches outside itself (message windows, the updater, the update record, DNS, the
// desktop lock, the IM client), replaceable by tests.

#include "net/apk_info.h"
#include "platform/win/desktop_lock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDisplayWatch;

struct HubEnvironment {
    // Shows a message the candidate must confirm (modal); CHintUI::ShowHint by default.
    std::function<void(const std::wstring&)> showHint;
    // Starts the updater with its one parameter text; answers whether it started.
    std::function<bool(const std::string& program, const std::string& parameters)> spawnUpdater;
    // The update record of the update check; the update singleton's by default.
    std::function<ApkInfo()> apkInfo;
    // Puts the machine's DNS settings back (only called when the proxy setting is on).
    std::function<void()> restoreDns;
    // The desktop part of the lock; nullptr runs without one (logged).
    std::unique_ptr<qs::win::DesktopLock> desktopLock;
    // Looks at the displays while the lock is on; nullptr runs without (the lock's timer).
    std::shared_ptr<CDisplayWatch> displayWatch;
    // Titles of the task-manager windows closed while the lock is on.
    std::vector<std::string> taskManagerTitles;
    // Makes the IM client for the signed-in user's account; answers whether it exists.
    std::function<bool()> initImClient;
    // How long exit waits for the face libraries' start-up thread.
    std::chrono::milliseconds libraryStopWait{3000};

    // The defaults described above (the desktop lock left empty).
    static HubEnvironment Default();
};

// The task-manager titles: the two of the original desktop, then the usual Linux system
// monitors, then those of [LOCK] TASK_MANAGER_TITLES in "config.ini" ("|"-separated).
std::vector<std::string> TaskManagerTitles();
