#pragma once

#include "platform/ncnn/mat.h"

namespace ncnn {

// The key=value parameters of one layer line. Keys are 0..31; values are an
// integer, a float or an array of either.
class ParamDict {
public:
    static constexpr int kMaxParams = 32;

    int get(int id, int def) const;
    float get(int id, float def) const;
    Mat get(int id, const Mat& def) const;

    void set(int id, int i);
    void set(int id, float f);
    void set(int id, const Mat& v);
    void clear();

    // Parses one "id=value" token of the text format; false when it is malformed.
    bool parse(const char* token);

private:
    enum class Kind { None, Int, Float, Array };
    struct Entry {
        Kind kind = Kind::None;
        int i = 0;
        float f = 0.f;
        Mat v;
    };
    Entry params_[kMaxParams];
};

} // namespace ncnn
