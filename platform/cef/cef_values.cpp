/*
 * Implements the zoom-factor helper and CefListValue, a growable list whose entries live in a
 * variant vector beside a parallel is_null_ flag vector. Setters grow both through Ensure; getters
 * answer empty or zero defaults for out-of-range or mismatched entries.
 */
#include "platform/cef/cef_values.h"

#include <cmath>

double CefZoomLevelToFactor(double level) {
    // Level 0 gives 1.0, 1 gives 1.2, 2 gives 1.44, -1 about 0.833.
    return std::pow(1.2, level);
}

void CefListValue::Ensure(size_t index) {
    // Grows both vectors together: SetInt(5, x) on an empty list makes six entries, and the gaps
    // hold the variant's first alternative with no null flag.
    if (values_.size() <= index) {
        values_.resize(index + 1);
        is_null_.resize(index + 1, false);
    }
}

CefValueType CefListValue::GetType(size_t index) const {
    if (index >= values_.size()) {
        return VTYPE_INVALID;
    }
    // The null flag is checked before the variant, so SetNull entries answer VTYPE_NULL.
    if (is_null_[index]) {
        return VTYPE_NULL;
    }
    // Case 0 falls to default, so never-set gaps answer VTYPE_INVALID; the cases follow the
    // alternative order of the header's variant.
    switch (values_[index].index()) {
    case 1:
        return VTYPE_BOOL;
    case 2:
        return VTYPE_INT;
    case 3:
        return VTYPE_DOUBLE;
    case 4:
        return VTYPE_STRING;
    default:
        return VTYPE_INVALID;
    }
}

std::string CefListValue::GetString(size_t index) const {
    if (index < values_.size()) {
        if (const auto* text = std::get_if<std::string>(&values_[index])) {
            return *text;
        }
    }
    return {};
}

int CefListValue::GetInt(size_t index) const {
    if (index < values_.size()) {
        // No conversion: a bool or double entry answers 0.
        if (const auto* number = std::get_if<int>(&values_[index])) {
            return *number;
        }
    }
    return 0;
}

bool CefListValue::SetString(size_t index, const std::string& value) {
    Ensure(index);
    values_[index] = value;
    is_null_[index] = false;
    return true;
}

bool CefListValue::SetInt(size_t index, int value) {
    Ensure(index);
    values_[index] = value;
    is_null_[index] = false;
    return true;
}

bool CefListValue::SetBool(size_t index, bool value) {
    Ensure(index);
    values_[index] = value;
    is_null_[index] = false;
    return true;
}

bool CefListValue::SetNull(size_t index) {
    Ensure(index);
    values_[index] = std::monostate{};
    is_null_[index] = true;
    return true;
}
