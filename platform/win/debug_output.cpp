/*
 * Hands debug text to the sink set by SetDebugOutputSink when one is installed; otherwise it
 * writes to stderr when QSEXAM_DEBUG_OUTPUT is non-empty and its first character is not '0'. One
 * mutex orders both the writes and any change of sink.
 */
#include "platform/win/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qs::win {

namespace {

std::mutex& SinkLock() {
    // Never destroyed: objects torn down at exit may still write.
    static auto* lock = new std::mutex;
    return *lock;
}

std::function<void(const std::string&)>& Sink() {
    static auto* sink = new std::function<void(const std::string&)>;
    return *sink;
}

} // namespace

void OutputDebugText(const std::string& text) {
    // The sink runs with the lock held, so a sink must not call OutputDebugText or
    // SetDebugOutputSink itself.
    std::lock_guard<std::mutex> guard(SinkLock());
    if (Sink()) {
        Sink()(text);
        return;
    }
    const char* enabled = std::getenv("QSEXAM_DEBUG_OUTPUT");
    if (enabled != nullptr && *enabled != '\0' && *enabled != '0') {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

void SetDebugOutputSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(SinkLock());
    Sink() = std::move(sink);
}

} // namespace qs::win
