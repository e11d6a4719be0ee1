/*
 * Forwards OpenCvCapture's calls to four functions of a capture module found beside the program's
 * executable. The module is loaded at most once per process, and the outcome, function pointers or
 * error text, is kept for every later call.
 */
#include "platform/camera/opencv_capture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace qs::camera {

namespace {

struct Module {
    void* (*open)(const char*, int) = nullptr;
    bool (*read)(void*, cv::Mat*) = nullptr;
    void (*rewind)(void*) = nullptr;
    void (*release)(void*) = nullptr;
    std::string error;
};

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    // On failure the path is empty, so only the file name remains and dlopen searches the usual
    // library paths.
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

const Module& LoadModule() {
    // A function-local static is initialised once even under concurrent first calls, so the
    // library is opened a single time.
    static const Module module = [] {
        Module loaded;
        const std::string path = (ProgramFolder() / "libqs_opencv_capture.so").string();
        // RTLD_LOCAL: nothing the module brings along joins the program's global symbols.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = dlerror();
            loaded.error = reason != nullptr ? reason : "cannot load " + path;
            return loaded;
        }
        loaded.open =
            reinterpret_cast<void* (*)(const char*, int)>(dlsym(library, "QsCaptureOpen"));
        loaded.read = reinterpret_cast<bool (*)(void*, cv::Mat*)>(dlsym(library, "QsCaptureRead"));
        loaded.rewind = reinterpret_cast<void (*)(void*)>(dlsym(library, "QsCaptureRewind"));
        loaded.release = reinterpret_cast<void (*)(void*)>(dlsym(library, "QsCaptureRelease"));
        if (!loaded.open || !loaded.read || !loaded.rewind || !loaded.release) {
            // All pointers are reset, so callers need only test open to know whether the module is
            // usable.
            loaded = Module();
            loaded.error = "the capture module lacks a function: " + path;
        }
        return loaded;
    }();
    return module;
}

} // namespace

bool OpenCvCapture::Open(const std::string& path, int api, std::string& error) {
    // Opening again first releases any capture already held.
    Release();
    const Module& module = LoadModule();
    if (module.open == nullptr) {
        error = module.error;
        return false;
    }
    handle_ = module.open(path.c_str(), api);
    if (handle_ == nullptr) {
        error = "cannot open " + path;
        return false;
    }
    return true;
}

bool OpenCvCapture::Read(cv::Mat& frame) {
    frame.release();
    // A non-null handle implies an earlier successful Open, so the module's functions are present
    // here.
    return handle_ != nullptr && LoadModule().read(handle_, &frame);
}

void OpenCvCapture::Rewind() {
    if (handle_ != nullptr) {
        LoadModule().rewind(handle_);
    }
}

void OpenCvCapture::Release() {
    if (handle_ != nullptr) {
        LoadModule().release(handle_);
        handle_ = nullptr;
    }
}

} // namespace qs::camera
