// Prints what the foundation sees on this machine: the version, the program
// and data folders, and the settings read from config.ini. Protected values
// are shown only as what they mean (on/off, names), never as key material.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/common_helpers.h"
#include "foundation/public_function.h"
#include "proctoring/camera_device_list.h"
#include "proctoring/camera_device_setup.h"
#include "proctoring/ffmpeg_manage.h"
#include "qs_version.h"

namespace {

// Every boolean setting below prints through this, so the report shows each one as on or off
// rather than as a number.
const char* OnOff(bool on) {
    return on ? "on" : "off";
}

// Converts each wide item to UTF-8 and puts ", " between them, so {L"a", L"b"} gives "a, b"; an
// empty list gives an empty string, and its line stays blank after the label.
std::string JoinWide(const std::vector<std::wstring>& items) {
    std::string joined;
    for (const std::wstring& item : items) {
        joined += (joined.empty() ? "" : ", ") + WideToUtf8(item);
    }
    return joined;
}

// The settings files of the program folder; a missing one leaves its
// settings at their defaults, which a newcomer should learn here.
const char* const kSettingsFiles[] = {
    "config.ini",         "services.ini",    "security.ini",           "form_sign_key.pem",
    "vcamera_config.ini", "debug_level.ini", "conf_ini/MainWebURL.ini"};

// Writes the help text to out and returns code, so main can return the call directly: 0 on stdout
// for --help or -h, 2 on stderr for anything else.
int Usage(FILE* out, int code) {
    std::fprintf(out, "usage: qsexam_info\n"
                      "Prints the version, the program and data folders, which settings files of\n"
                      "the program folder are present or missing, and the settings of config.ini.\n"
                      "The program folder is this program's folder (in a build with test\n"
                      "seams, $QSEXAM_PROGRAM_DIR when set); the data folder is\n"
                      "$QSEXAM_DATA_DIR when set, else\n"
                      "$XDG_DATA_HOME/QSWebExamSystem/ (~/.local/share/QSWebExamSystem/).\n");
    return code;
}

} // namespace

int main(int argc, char** argv) {
    // Any argument replaces the report. Only --help or -h counts as a request for help; every
    // other argument is a usage error with exit code 2.
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        return Usage(help ? stdout : stderr, help ? 0 : 2);
    }
    std::printf("QSExam %s\n", QS_VERSION_TEXT);
    std::printf("program folder: %s\n", WideToUtf8(GetExeFolder()).c_str());
    std::printf("data folder:    %s\n", WideToUtf8(GetDataFolder()).c_str());
    std::printf("user agent:     %s\n", BuildUserAgent().c_str());
    // An empty answer is printed as none, together with the file it comes from, so the line never
    // ends blank.
    const std::wstring examUrl = GetServerUrlFromConf(L"MainWebURL.ini", true);
    std::printf("exam address:   %s\n",
                examUrl.empty() ? "(none: conf_ini/MainWebURL.ini)" : WideToUtf8(examUrl).c_str());

    std::printf("\nsettings files:\n");
    // The same folder as above, made a filesystem path so that each settings name, including the
    // one under conf_ini/, joins beneath it.
    const std::filesystem::path programFolder = WideToUtf8(GetExeFolder());
    for (const char* name : kSettingsFiles) {
        // is_regular_file answers false for an absent file and also for a folder of that name, so
        // both are reported as missing.
        const bool present = std::filesystem::is_regular_file(programFolder / name);
        std::printf("  %-24s %s\n", name, present ? "present" : "missing (defaults apply)");
    }

    // The shown path is the folder's text with config.ini appended directly, the same way the
    // folder is joined to file names elsewhere.
    std::printf("\nconfig.ini (%s):\n", WideToUtf8(GetExeFolder() + L"config.ini").c_str());
    std::printf("  IS_QV          %s\n", OnOff(CPublicFunction::GetIsQv()));
    std::printf("  IS_DSHOW       %s\n", OnOff(CPublicFunction::GetIsDShow()));
    std::printf("  IS_DSHOW_FLAG  %s\n", OnOff(CPublicFunction::GetIsDShowFlag()));
    std::printf("  IS_NDS         %s\n", OnOff(CPublicFunction::GetIsNds()));
    std::printf("  PROXY          %s\n", OnOff(CPublicFunction::GetProxyEnabled()));
    std::printf("  IS_DIRECTSHOW  %s\n", OnOff(CPublicFunction::GetIsDirectShow()));
    std::printf("  FM_TIMEOUT     %d s\n", CPublicFunction::GetFfmpegTimeout());
    // Only the number of saved DNS entries is printed, never the entries themselves.
    std::printf("  DNS            %zu saved entries\n", CPublicFunction::GetSavedDnsList().size());
    std::vector<std::wstring> allowed;
    std::vector<std::wstring> defaults;
    // One call fills both lists through its out-parameters.
    CPublicFunction::GetInputMethodSettings(allowed, defaults);
    std::printf("  USE_INPUT      %s\n", JoinWide(allowed).c_str());
    std::printf("  DEFAULT_INPUT  %s\n", JoinWide(defaults).c_str());
    std::string skipped;
    // Check items 0 to 9 are tested one by one, and each disabled item joins a comma-separated
    // list: items 2 and 5 disabled give "2,5". An empty list means no check is skipped.
    for (int item = 0; item <= 9; ++item) {
        if (!CPublicFunction::IsCheckItemEnabled(item)) {
            if (!skipped.empty()) {
                skipped += ',';
            }
            skipped += std::to_string(item);
        }
    }
    std::printf("  JUMP_ALL       %s\n", skipped.empty() ? "no check skipped" : skipped.c_str());
    std::printf("  mirror         %s\n", OnOff(CPublicFunction::IsMirrorEnabled()));
    std::printf("  mirror site    %s\n", CPublicFunction::GetMirrorDomainUrl().c_str());
    std::printf("  mirror disk    %s\n", CPublicFunction::GetMirrorPanUrl().c_str());
    std::printf("  virtual cameras listed: %zu\n", CPublicFunction::GetVirtualCameraList().size());

    // The cameras as the face check sees them, and the first one opened once.
    std::vector<std::string> ids;
    // The device list is refreshed with the virtual camera ids taken from the setup. It is then
    // read back as two lists, the usable devices and the virtual camera names, and the second list
    // is printed as not used.
    CCameraDeviceSetup::GetInstance().GetVirtualCameraDeviceIds(ids);
    CCameraDeviceList::GetInstance().Refresh(ids);
    std::printf("\ncameras:\n");
    for (const auto& device : CCameraDeviceList::GetInstance().GetCameraDevices()) {
        std::printf("  %s (%s, %s)\n", device.name.c_str(), device.path.c_str(),
                    device.driver.c_str());
    }
    for (const std::string& name : CCameraDeviceList::GetInstance().GetVirtualCameraNames()) {
        std::printf("  %s (virtual, not used)\n", name.c_str());
    }
    // Only the first usable device is tried, and only once; with no usable device this line is
    // left out.
    const auto usable = CCameraDeviceList::GetInstance().GetCameraDevices();
    if (!usable.empty()) {
        CFFMpegManage camera;
        // The device index is looked up from the device path. On success the output size is
        // printed; on failure the reader is pointed to the ffmpeg error file.
        const bool opened = camera.OpenCameraFromFFMpeg(
            usable[0].name, GetVideoDeviceIndexByPath(usable[0].path), usable[0].path);
        std::printf(
            "  first camera opens: %s\n",
            opened ? FormatString("yes, %dx%d", camera.OutputWidth(), camera.OutputHeight()).c_str()
                   : "no (see ffmpeg_err.txt in the log folder)");
    }
    // The exit code is 0 even when the camera fails to open, because the printed report is the
    // result.
    return 0;
}
