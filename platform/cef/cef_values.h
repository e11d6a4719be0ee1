#pragma once

#include "platform/cef/cef_types.h"

#include <string>
#include <variant>
#include <vector>

// An argument list of a process message: strings, integers, booleans, doubles.
class CefListValue {
public:
    static CefRefPtr<CefListValue> Create() { return std::make_shared<CefListValue>(); }

    size_t GetSize() const { return values_.size(); }
    CefValueType GetType(size_t index) const;
    std::string GetString(size_t index) const;
    int GetInt(size_t index) const;
    bool SetString(size_t index, const std::string& value);
    bool SetInt(size_t index, int value);
    bool SetBool(size_t index, bool value);
    bool SetNull(size_t index);

private:
    using Value = std::variant<std::monostate, bool, int, double, std::string>;
    void Ensure(size_t index);
    std::vector<Value> values_;
    std::vector<bool> is_null_;
};

// A message between the render side and the browser side: a name and an
// argument list.
class CefProcessMessage {
public:
    static CefRefPtr<CefProcessMessage> Create(const std::string& name) {
        return std::make_shared<CefProcessMessage>(name);
    }
    explicit CefProcessMessage(std::string name)
        : name_(std::move(name)), arguments_(CefListValue::Create()) {}

    const std::string& GetName() const { return name_; }
    CefRefPtr<CefListValue> GetArgumentList() const { return arguments_; }

private:
    std::string name_;
    CefRefPtr<CefListValue> arguments_;
};
