/*
 * Applies a softmax along one axis of a 1-D to 3-D blob, writing into a clone so that the input
 * blob is unchanged. The axis becomes a length and an element stride, and the other axes become at
 * most two outer loops. Each line along the axis is then normalized in place in three passes:
 * maximum, exponent and sum, divide.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "platform/ncnn/layer/layer_types.h"

namespace ncnn::layers {

namespace {

// Softmax along one axis: each value becomes exp(v - max) / sum over the axis.
// Axes count from the outermost dimension (channels of a 3-D matrix are axis 0).
class Softmax : public Layer {
public:
    int load_param(const ParamDict& pd) override {
        // A negative axis counts from the innermost one, so -1 on a 3-D blob means width.
        axis_ = pd.get(0, 0);
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option& /*opt*/) const override {
        if (bottom.empty() || bottom.dims < 1 || bottom.dims > 3) {
            return -100;
        }
        const int axis = axis_ < 0 ? axis_ + bottom.dims : axis_;
        if (axis < 0 || axis >= bottom.dims) {
            return -100;
        }
        // Working on a clone leaves any other holders of the input's block unaffected.
        top = bottom.clone();
        if (top.empty()) {
            return -100;
        }
        // Sizes outermost first, and the element step of each dimension.
        int sizes[3] = {1, 1, 1};
        size_t steps[3] = {0, 0, 0};
        if (top.dims == 1) {
            sizes[0] = top.w;
            steps[0] = 1;
        } else if (top.dims == 2) {
            sizes[0] = top.h;
            sizes[1] = top.w;
            steps[0] = static_cast<size_t>(top.w);
            steps[1] = 1;
        } else {
            sizes[0] = top.c;
            sizes[1] = top.h;
            sizes[2] = top.w;
            // The channel step is cstep rather than w*h, because channels may be padded apart.
            steps[0] = top.cstep;
            steps[1] = static_cast<size_t>(top.w);
            steps[2] = 1;
        }
        // Iterate over every position of the other axes.
        int other[2];
        size_t other_steps[2];
        int n = 0;
        for (int a = 0; a < top.dims; a++) {
            if (a != axis) {
                other[n] = sizes[a];
                other_steps[n] = steps[a];
                n++;
            }
        }
        // Missing outer axes get size 1 and step 0, so the same two loops serve every rank; a 1-D
        // blob runs one line of w values.
        for (; n < 2; n++) {
            other[n] = 1;
            other_steps[n] = 0;
        }
        float* base = top;
        const int len = sizes[axis];
        const size_t step = steps[axis];
        for (int i = 0; i < other[0]; i++) {
            for (int j = 0; j < other[1]; j++) {
                float* p = base + i * other_steps[0] + j * other_steps[1];
                // Subtracting the line's maximum keeps every exponent at or below 0, so exp cannot
                // overflow, and the largest term becomes 1.
                float max = -FLT_MAX;
                for (int k = 0; k < len; k++) {
                    max = std::max(max, p[k * step]);
                }
                float sum = 0.f;
                for (int k = 0; k < len; k++) {
                    p[k * step] = std::exp(p[k * step] - max);
                    sum += p[k * step];
                }
                for (int k = 0; k < len; k++) {
                    p[k * step] /= sum;
                }
            }
        }
        return 0;
    }

private:
    int axis_ = 0;
};

} // namespace

std::unique_ptr<Layer> create_softmax() {
    return std::make_unique<Softmax>();
}

} // namespace ncnn::layers
