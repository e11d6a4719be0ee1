#pragma once

// Process-wide settings a test changes for its own run. Each guard puts the
// old state back when the test's scope ends, however it ends: a failing
// ASSERT returns early, and a setting left behind (a verbose flag, an output
// sink pointing at the test's dead locals) would change every later test in
// the same process.

#include "platform/win/debug_output.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace qs::test {

// Sets an atomic flag for the scope and restores its earlier value.
class ScopedFlag {
public:
    ScopedFlag(std::atomic<bool>& flag, bool value) : flag_(flag), saved_(flag.load()) {
        flag_ = value;
    }
    ~ScopedFlag() { flag_ = saved_; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    std::atomic<bool>& flag_;
    bool saved_;
};

// Sends the debugger output to `sink` for the scope, then back to the default.
class ScopedDebugOutputSink {
public:
    explicit ScopedDebugOutputSink(std::function<void(const std::string&)> sink) {
        qs::win::SetDebugOutputSink(std::move(sink));
    }
    ~ScopedDebugOutputSink() { qs::win::SetDebugOutputSink({}); }
    ScopedDebugOutputSink(const ScopedDebugOutputSink&) = delete;
    ScopedDebugOutputSink& operator=(const ScopedDebugOutputSink&) = delete;
};

} // namespace qs::test
