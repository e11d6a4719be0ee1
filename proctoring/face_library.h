#pragma once

#include <string>

// A face library opened at run time from the program folder, as the
// installed program finds it beside itself. The wrappers resolve each export
// by its name; a library or export that cannot be had leaves the wrapper not
// ready, which its caller sees as a failed Init.
class CFaceLibrary {
public:
    explicit CFaceLibrary(std::string fileName);
    ~CFaceLibrary();
    CFaceLibrary(const CFaceLibrary&) = delete;
    CFaceLibrary& operator=(const CFaceLibrary&) = delete;

    // Opens programFolder + fileName once per folder; later calls for the
    // same folder answer the first outcome. error tells why it failed.
    bool Open(const std::string& programFolder, std::string& error);
    // The export's address, or null.
    void* Find(const char* name) const;

private:
    std::string fileName_;
    std::string folder_;
    void* handle_ = nullptr;
    bool tried_ = false;
    std::string error_;
};

// Runs one library call inside the handlers of the library boundary: a
// failure is logged to logName as
// "fun:[<wrapper>],err:[<export>|<kind>|异常|<message>]" (memory, file and
// other standard exceptions) or "fun:[<wrapper>],err:[<export>|未知异常]" and
// counts as false.
template <typename Call>
bool GuardLibraryCall(const wchar_t* logName, const char* wrapper, const char* exportName,
                      Call call);
void LogLibraryException(const wchar_t* logName, const char* wrapper, const char* exportName,
                         const char* kind, const char* message);

#include <filesystem>
#include <ios>
#include <new>
#include <stdexcept>

template <typename Call>
bool GuardLibraryCall(const wchar_t* logName, const char* wrapper, const char* exportName,
                      Call call) {
    try {
        return call();
    } catch (const std::bad_alloc& e) {
        LogLibraryException(logName, wrapper, exportName, "CMemoryException", e.what());
    } catch (const std::ios_base::failure& e) {
        LogLibraryException(logName, wrapper, exportName, "CFileException", e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        LogLibraryException(logName, wrapper, exportName, "CFileException", e.what());
    } catch (const std::exception& e) {
        LogLibraryException(logName, wrapper, exportName, "CException", e.what());
    } catch (...) {
        LogLibraryException(logName, wrapper, exportName, nullptr, nullptr);
    }
    return false;
}
