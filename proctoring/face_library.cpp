#include "proctoring/face_library.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

#include <dlfcn.h>

CFaceLibrary::CFaceLibrary(std::string fileName) : fileName_(std::move(fileName)) {}

CFaceLibrary::~CFaceLibrary() {
    // The library stays mapped until the process ends: its Finalize has run
    // by now, but static destructors of other objects may still refer to it.
}

bool CFaceLibrary::Open(const std::string& programFolder, std::string& error) {
    // A program folder other than the one tried last is a new library: the
    // earlier outcome says nothing about it. The earlier mapping stays, as
    // handles made from it may still be finalized through it.
    if (!tried_ || programFolder != folder_) {
        tried_ = true;
        folder_ = programFolder;
        error_.clear();
        const std::string path = programFolder + fileName_;
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* reason = dlerror();
            error_ = reason != nullptr ? reason : ("cannot open " + path);
        }
    }
    error = error_;
    return handle_ != nullptr;
}

void* CFaceLibrary::Find(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void LogLibraryException(const wchar_t* logName, const char* wrapper, const char* exportName,
                         const char* kind, const char* message) {
    if (kind == nullptr) {
        WriteLog(logName, FormatString("fun:[%s],err:[%s|未知异常]\n", wrapper, exportName));
        return;
    }
    WriteLog(logName, FormatString("fun:[%s],err:[%s|%s|异常|%s]\n", wrapper, exportName, kind,
                                   message != nullptr ? message : ""));
}
