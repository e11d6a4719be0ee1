/*
 * Holds the process's one installed CefEngine and forwards the layer's free functions to it. The
 * engine lives in a function-local static guarded by its own mutex; each forwarder first takes a
 * copy of the shared pointer, so the engine stays alive for that call even if CefInstallEngine
 * replaces it meanwhile. With no engine installed, every forwarder answers false, an empty value
 * or null, or does nothing. Crash keys live in a separate map under a separate lock.
 */
#include "platform/cef/cef_engine.h"

#include <mutex>

namespace {

// Function-local statics are built on first use, so they are ready whenever another static's
// constructor calls in.
std::mutex& EngineLock() {
    static std::mutex lock;
    return lock;
}

CefRefPtr<CefEngine>& EngineSlot() {
    static CefRefPtr<CefEngine> engine;
    return engine;
}

std::mutex& CrashKeyLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::string>& CrashKeys() {
    static std::map<std::string, std::string> keys;
    return keys;
}

} // namespace

void CefInstallEngine(CefRefPtr<CefEngine> engine) {
    std::lock_guard<std::mutex> guard(EngineLock());
    EngineSlot() = std::move(engine);
}

CefRefPtr<CefEngine> CefGetEngine() {
    std::lock_guard<std::mutex> guard(EngineLock());
    return EngineSlot();
}

int CefExecuteProcess(int, const char* const*, CefRefPtr<CefApp>) {
    return -1;
}

// The order matters: the command line is filled from argv before the application edits it, and
// both happen before the engine reads it in Initialize.
bool CefInitialize(int argc, const char* const* argv, const CefSettings& settings,
                   CefRefPtr<CefApp> app) {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    if (!engine) {
        return false;
    }
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    command_line->InitFromArgv(argc, argv);
    if (app) {
        app->OnBeforeCommandLineProcessing(std::string(), command_line);
    }
    if (!engine->Initialize(settings, app, command_line)) {
        return false;
    }
    // OnContextInitialized is posted to the UI thread only after Initialize succeeded; the result
    // of PostTask is not checked.
    if (app) {
        if (CefRefPtr<CefBrowserProcessHandler> handler = app->GetBrowserProcessHandler()) {
            engine->PostTask(TID_UI, [handler] { handler->OnContextInitialized(); });
        }
    }
    return true;
}

void CefShutdown() {
    if (CefRefPtr<CefEngine> engine = CefGetEngine()) {
        engine->Shutdown();
    }
}

bool CefPostTask(CefThreadId thread, std::function<void()> task) {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    return engine && engine->PostTask(thread, std::move(task));
}

bool CefPostDelayedTask(CefThreadId thread, std::function<void()> task, int64_t delay_ms) {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    return engine && engine->PostDelayedTask(thread, std::move(task), delay_ms);
}

bool CefCurrentlyOn(CefThreadId thread) {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    return engine && engine->CurrentlyOn(thread);
}

void CefQuitMessageLoop() {
    if (CefRefPtr<CefEngine> engine = CefGetEngine()) {
        engine->QuitMessageLoop();
    }
}

bool CefIsKeyHeld(int virtual_key) {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    return engine && engine->IsKeyHeld(virtual_key);
}

CefRect CefGetPrimaryScreenRect() {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    return engine ? engine->GetPrimaryScreenRect() : CefRect{};
}

std::string CefRunSaveFileDialog(CefWindowHandle owner, const std::string& suggested_name) {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    return engine ? engine->RunSaveFileDialog(owner, suggested_name) : std::string();
}

void CefShowMessageBox(CefWindowHandle owner, const std::string& text, const std::string& caption) {
    if (CefRefPtr<CefEngine> engine = CefGetEngine()) {
        engine->ShowMessageBox(owner, text, caption);
    }
}

bool CefCreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                      const std::string& url, const CefBrowserSettings& settings) {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    // A null client answers false without reaching the engine.
    return engine && client && engine->CreateBrowser(window_info, client, url, settings);
}

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager() {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    return engine ? engine->GetCookieManager() : nullptr;
}

bool CefRegisterExtension(const std::string& extension_name, const std::string& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    // A null handler answers false without reaching the engine.
    return engine && handler && engine->RegisterExtension(extension_name, javascript_code, handler);
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
    CefRefPtr<CefEngine> engine = CefGetEngine();
    return engine ? engine->GetCurrentV8Context() : nullptr;
}

bool cef_crash_reporting_enabled() {
    return false;
}

// A later value for the same key replaces the earlier one.
void cef_set_crash_key_value(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(CrashKeyLock());
    CrashKeys()[key] = value;
}

std::map<std::string, std::string> CefGetCrashKeys() {
    std::lock_guard<std::mutex> guard(CrashKeyLock());
    // Returns a copy taken under the lock, so the caller reads it without holding the lock.
    return CrashKeys();
}

void cef_load_crlsets_file(const std::string& path) {
    if (CefRefPtr<CefEngine> engine = CefGetEngine()) {
        engine->LoadCrlSetsFile(path);
    }
}
