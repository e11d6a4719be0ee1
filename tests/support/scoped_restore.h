#pragma once

// Process-wide settings a test changes for its own run. Each guard puts the
// old state back when the test's scope ends, however it ends: a failing
// ASSERT returns early, and a setting left behind (a verbose flag, an output
// sink pointing at the test's dead locals) would change every later test in
// the same process.

#include "platform/win/debug_output.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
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

// Sets an environment variable of the process for the scope (removes it when `value` is none),
// and puts back what it was.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()); old != nullptr) {
            saved_ = old;
        }
        Set(value);
    }
    ~ScopedEnvironmentVariable() { Set(saved_); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace qs::test
