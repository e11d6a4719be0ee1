// OpenCV's capture, kept in a module of its own that the program loads with
// RTLD_LOCAL: OpenCV's video and image-file libraries bring the system SQLite
// with them (through GDAL), which must never become visible beside the
// privately loaded SQLCipher of the local database.
#include <opencv2/videoio.hpp>

#include <new>

extern "C" {

__attribute__((visibility("default"))) void* QsCaptureOpen(const char* path, int api) {
    auto* capture = new (std::nothrow) cv::VideoCapture();
    if (capture == nullptr) {
        return nullptr;
    }
    try {
        if (capture->open(path, api)) {
            return capture;
        }
    } catch (...) {
    }
    delete capture;
    return nullptr;
}

__attribute__((visibility("default"))) bool QsCaptureRead(void* handle, cv::Mat* out) {
    try {
        return handle != nullptr && static_cast<cv::VideoCapture*>(handle)->read(*out) &&
               !out->empty();
    } catch (...) {
        return false;
    }
}

__attribute__((visibility("default"))) void QsCaptureRewind(void* handle) {
    try {
        if (handle != nullptr) {
            static_cast<cv::VideoCapture*>(handle)->set(cv::CAP_PROP_POS_FRAMES, 0);
        }
    } catch (...) {
    }
}

__attribute__((visibility("default"))) void QsCaptureRelease(void* handle) {
    delete static_cast<cv::VideoCapture*>(handle);
}
}
