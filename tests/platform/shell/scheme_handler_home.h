#pragma once

// A desktop of its own for tests that open addresses through the shell: a
// temporary home with XDG data and config folders in which a test can register
// a handler for a URL scheme. The handler is a script that writes the
// arguments it was started with into a marker file, so the test sees both that
// it ran and what it was given.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qs::test {

class SchemeHandlerHome {
public:
    SchemeHandlerHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qs_scheme_home_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary home");
        }
        root_ = pattern;
        for (const auto* sub : {"data/applications", "config", "cache", "empty", "runtime"}) {
            std::filesystem::create_directories(root_ / sub);
        }
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    }
    ~SchemeHandlerHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    SchemeHandlerHome(const SchemeHandlerHome&) = delete;
    SchemeHandlerHome& operator=(const SchemeHandlerHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path marker_path() const { return root_ / "handler_ran"; }

    // Registers the marker script as the default application for `scheme`
    // (lower case, as the desktop files name it).
    void RegisterHandler(const std::string& scheme) {
        const auto script = root_ / "handler.sh";
        const auto marker = marker_path().string();
        WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker + ".part' && mv '" +
                              marker + ".part' '" + marker + "'\n");
        chmod(script.c_str(), 0700);
        WriteFile(root_ / "data/applications/qs-test-handler.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test handler\nExec=\"" +
                      script.string() + "\" %u\nMimeType=x-scheme-handler/" + scheme +
                      ";\nNoDisplay=true\n");
        WriteFile(root_ / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/" +
                                                      scheme + "=qs-test-handler.desktop\n");
    }

    // The handler's arguments, one a line, once it has run; nothing when it
    // has not run within `timeout`.
    std::optional<std::string> WaitForHandler(std::chrono::milliseconds timeout) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        do {
            std::ifstream in(marker_path());
            if (in) {
                return std::string(std::istreambuf_iterator<char>(in), {});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

    enum class Display { kNone, kInherited };

    // "NAME=value" entries for a program that must see only this desktop. The
    // system's data folders are left out of the handler search; with a display
    // they are added after ours, since GTK needs its own files from there.
    std::vector<std::string> Environment(Display display) const {
        std::vector<std::string> env = {
            "HOME=" + root_.string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
            "XDG_CONFIG_DIRS=" + (root_ / "empty").string(),
            "GSETTINGS_BACKEND=memory",
            "NO_AT_BRIDGE=1",
        };
        std::string data_dirs = "XDG_DATA_DIRS=" + (root_ / "empty").string();
        if (display == Display::kInherited) {
            data_dirs += ":/usr/local/share:/usr/share";
        }
        env.push_back(data_dirs);
        std::vector<const char*> passed = {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                           "GDK_GL"};
        if (display == Display::kInherited) {
            passed.insert(passed.end(), {"DISPLAY", "XAUTHORITY"});
        }
        for (const char* name : passed) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        return env;
    }

private:
    static void WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }

    std::filesystem::path root_;
};

} // namespace qs::test
