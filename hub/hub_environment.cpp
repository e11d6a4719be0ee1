/*
 * Builds the hub's default environment. Each outside service becomes a small lambda over the
 * program's singletons or the shell's spawn helper. The task-manager title list is put together
 * once: a built-in list, then the titles set in the config.ini file of the program's folder.
 */
#include "hub/hub_environment.h"

#include "foundation/file_helpers.h"
#include "foundation/text_helpers.h"
#include "net/em_client_manage.h"
#include "net/update_server_interface.h"
#include "platform/shell/process_spawn.h"
#include "platform/win/profile_file.h"
#include "proctoring/network_check.h"
#include "ui/message_windows.h"

namespace {

// Splits on '|' and drops empty pieces. For "a||b|" it gives {"a", "b"}, and an empty text gives
// no titles. The loop runs while start <= size, so a last piece with no '|' after it is still
// taken; start = end + 1 then passes the size and ends the loop.
std::vector<std::string> SplitTitles(const std::string& text) {
    std::vector<std::string> titles;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('|', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            titles.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return titles;
}

} // namespace

std::vector<std::string> TaskManagerTitles() {
    std::vector<std::string> titles = {"Windows 任务管理器",
                                       "任务管理器",
                                       "System Monitor",
                                       "系统监视器",
                                       "GNOME System Monitor",
                                       "KSysGuard",
                                       "System Monitor - KDE",
                                       "Task Manager - Xfce",
                                       "Task Manager",
                                       "任务管理器 - Xfce",
                                       "htop",
                                       "top"};
    // With the empty default, a missing file or key adds nothing. Configured titles come after the
    // built-in ones, and a duplicate is kept as it stands.
    const std::string configured = qs::win::GetProfileString(
        "LOCK", "TASK_MANAGER_TITLES", "", 4096, WideToUtf8(GetExeFolder()) + "config.ini");
    for (std::string& title : SplitTitles(configured)) {
        titles.push_back(std::move(title));
    }
    return titles;
}

HubEnvironment HubEnvironment::Default() {
    HubEnvironment environment;
    environment.showHint = [](const std::wstring& text) { CHintUI::ShowHint(text, 1, 0); };
    environment.spawnUpdater = [](const std::string& program, const std::string& parameters) {
        // The whole parameter text goes as the one argument; the updater runs detached and is not
        // waited for.
        return qs::shell::SpawnDetached(program, {parameters});
    };
    environment.apkInfo = [] { return CUpdateServerInterface::GetInstance().GetApkInfo(); };
    environment.restoreDns = [] { CNetworkCheck::GetInstance().RestoreDns(); };
    environment.initImClient = [] { return CEMClientManage::GetInstance().InitEMClient(); };
    // Read once here, so changes to config.ini made after this call are not seen by this
    // environment.
    environment.taskManagerTitles = TaskManagerTitles();
    return environment;
}
