/*
 * Parses ncnn's "id=value" parameter tokens into kMaxParams slots, each empty or holding an int, a
 * float or an array Mat, and reads them back with a default. parse picks the kind from the text:
 * an id of -23300 or below marks an array in slot -id - 23300 (so -23302 is slot 2), otherwise a
 * value holding '.', 'e' or 'E' is a float and any other an int. Each set replaces the whole slot,
 * so the last token for an id wins; set drops out-of-range ids and parse refuses them. The int and
 * float getters convert between the two scalar kinds.
 */
#include "platform/ncnn/param_dict.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace ncnn {

namespace {

// Anything else is read as an integer, so "1e3" is the float 1000 while "inf" or "nan" are refused
// by parse_int.
bool looks_float(std::string_view s) {
    return s.find_first_of(".eE") != std::string_view::npos;
}

// from_chars refuses a leading '+', so one is dropped first; the whole text must be used and fit
// int, so "12x", "" and "99999999999" give false.
bool parse_int(std::string_view s, int& out) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Same rules for float; a value beyond float's range such as "1e99" gives false.
bool parse_float(std::string_view s, float& out) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

} // namespace

int ParamDict::get(int id, int def) const {
    if (id < 0 || id >= kMaxParams) {
        return def;
    }
    const Entry& e = params_[id];
    if (e.kind == Kind::Int) {
        return e.i;
    }
    if (e.kind == Kind::Float) {
        // A float where an int belongs converts as ncnn does; beyond int's
        // range (a damaged file) it saturates, so that the layer's own checks
        // refuse it, and not-a-number keeps the default.
        if (std::isnan(e.f)) {
            return def;
        }
        // 2147483648 is exactly 2^31 as a float, so 3e9 gives INT_MAX, while 3.9 truncates toward
        // zero to 3.
        if (e.f >= 2147483648.f) {
            return std::numeric_limits<int>::max();
        }
        if (e.f < -2147483648.f) {
            return std::numeric_limits<int>::min();
        }
        return static_cast<int>(e.f);
    }
    return def;
}

float ParamDict::get(int id, float def) const {
    if (id < 0 || id >= kMaxParams) {
        return def;
    }
    const Entry& e = params_[id];
    if (e.kind == Kind::Float) {
        return e.f;
    }
    // Ints convert with float rounding, so values beyond 2^24 may change.
    if (e.kind == Kind::Int) {
        return static_cast<float>(e.i);
    }
    return def;
}

Mat ParamDict::get(int id, const Mat& def) const {
    // Only an array slot yields its Mat; a scalar in that slot gives def.
    if (id < 0 || id >= kMaxParams || params_[id].kind != Kind::Array) {
        return def;
    }
    return params_[id].v;
}

void ParamDict::set(int id, int i) {
    // Ids outside 0 to kMaxParams - 1 are ignored without notice.
    if (id >= 0 && id < kMaxParams) {
        params_[id] = Entry{Kind::Int, i, 0.f, Mat()};
    }
}

void ParamDict::set(int id, float f) {
    if (id >= 0 && id < kMaxParams) {
        params_[id] = Entry{Kind::Float, 0, f, Mat()};
    }
}

void ParamDict::set(int id, const Mat& v) {
    if (id >= 0 && id < kMaxParams) {
        params_[id] = Entry{Kind::Array, 0, 0.f, v};
    }
}

void ParamDict::clear() {
    for (Entry& e : params_) {
        e = Entry{};
    }
}

bool ParamDict::parse(const char* token) {
    const std::string_view text(token);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    int id = 0;
    if (!parse_int(text.substr(0, eq), id)) {
        return false;
    }
    std::string_view value = text.substr(eq + 1);
    // Example: "-23301=2,4,0.5" is an array in slot 1.
    const bool is_array = id <= -23300;
    if (is_array) {
        id = -id - 23300;
    }
    if (id < 0 || id >= kMaxParams) {
        return false;
    }
    if (!is_array) {
        if (looks_float(value)) {
            float f = 0.f;
            if (!parse_float(value, f)) {
                return false;
            }
            set(id, f);
        } else {
            int i = 0;
            if (!parse_int(value, i)) {
                return false;
            }
            set(id, i);
        }
        return true;
    }
    // An array is "count,v0,v1,..."; integers are stored as ints in a float-sized slot,
    // exactly as the binary layout of ncnn keeps them.
    const size_t comma = value.find(',');
    int count = 0;
    // count is the text before the first comma and must lie in 0 to 65536; "0" with no comma gives
    // an empty array.
    if (!parse_int(value.substr(0, comma), count) || count < 0 || count > 65536) {
        return false;
    }
    std::vector<std::string_view> items;
    // Each pass drops text through the next comma and keeps what follows up to the one after, so
    // "3,1,2,3" yields "1", "2", "3"; a trailing comma adds an empty item, which breaks the count.
    while (comma != std::string_view::npos && !value.empty()) {
        const size_t start = value.find(',');
        if (start == std::string_view::npos) {
            break;
        }
        value.remove_prefix(start + 1);
        const size_t next = value.find(',');
        items.push_back(value.substr(0, next));
    }
    if (static_cast<int>(items.size()) != count) {
        return false;
    }
    // At least one element is allocated even for count 0; w and cstep are then set to the real
    // count.
    Mat v(count > 0 ? count : 1);
    if (v.empty()) {
        return false;
    }
    v.w = count;
    v.cstep = static_cast<size_t>(count);
    for (int k = 0; k < count; k++) {
        if (looks_float(items[k])) {
            float f = 0.f;
            // A bad item returns false before set, so the slot keeps its earlier value.
            if (!parse_float(items[k], f)) {
                return false;
            }
            static_cast<float*>(v.data)[k] = f;
        } else {
            int i = 0;
            if (!parse_int(items[k], i)) {
                return false;
            }
            // Ints keep their bit pattern, so "2,1,0.5" holds the int 1 and the float 0.5 side by
            // side.
            memcpy(static_cast<int*>(v.data) + k, &i, sizeof(i));
        }
    }
    set(id, v);
    return true;
}

} // namespace ncnn
