/*
 * Implements layers that pass, split, join or regroup blob values, plus Eltwise, which combines
 * inputs through an element-wise kernel. Layers that take lists of blobs clear one_blob_only and
 * override the vector form of forward; the rest override the single-blob form. Blob counts and
 * shapes are checked before any output is written, and any mismatch, empty input or failed
 * allocation returns -100 without setting the tops. Settings are read once by load_param into
 * members, so forward stays const and can run repeatedly. The factory functions at the end are the
 * only way to obtain these classes from outside this file.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ncnn/elementwise_kernels.h"
#include "platform/ncnn/layer/layer_types.h"

namespace ncnn::layers {

namespace {

// The network's entry point; the extractor sets its blob directly.
class Input : public Layer {
public:
    Input() { one_blob_only = false; }
};

class Split : public Layer {
public:
    Split() { one_blob_only = false; }
    // Each top is assigned the input, so all tops share its block and reference count rather than
    // copying it; an in-place write through one top is seen through the others.
    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops,
                const Option&) const override {
        // Exactly one non-empty input is required. The number of tops is whatever the caller sized
        // the vector to, including zero.
        if (bottoms.size() != 1 || bottoms[0].empty()) {
            return -100;
        }
        for (Mat& top : tops) {
            top = bottoms[0];
        }
        return 0;
    }
};

class Flatten : public Layer {
public:
    int forward(const Mat& bottom, Mat& top, const Option&) const override {
        // The one-dimensional reshape shares the block when channels are packed tightly and copies
        // them out when cstep pads them. For example, w=3 and h=3 floats give a plane of 9 values
        // padded to a cstep of 12, so a copy is made.
        top = bottom.reshape(bottom.w * bottom.h * bottom.c);
        return top.empty() ? -100 : 0;
    }
};

// Joins blobs of equal shape except along one axis (outermost first, as Softmax counts).
class Concat : public Layer {
public:
    Concat() { one_blob_only = false; }
    int load_param(const ParamDict& pd) override {
        // A negative axis is resolved on each call against the first input's rank.
        axis_ = pd.get(0, 0);
        return 0;
    }
    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops,
                const Option&) const override {
        if (bottoms.empty() || tops.size() != 1) {
            return -100;
        }
        const Mat& first = bottoms[0];
        const int dims = first.dims;
        // Example: axis -1 on 3-D inputs becomes 2, the width.
        const int axis = axis_ < 0 ? axis_ + dims : axis_;
        if (dims < 1 || dims > 3 || axis < 0 || axis >= dims) {
            return -100;
        }
        // Sizes outermost first: (c, h, w) for 3-D, (h, w) for 2-D, (w) for 1-D.
        auto shape = [dims](const Mat& m, int i) {
            // Index i counts from the outermost dimension present; for dims 2, i=0 reads s3[1] (h)
            // and i=1 reads s3[2] (w).
            const int s3[3] = {m.c, m.h, m.w};
            return s3[3 - dims + i];
        };
        // The sizes along the axis are summed in 64 bits, so many large inputs cannot wrap before
        // the cap below.
        long long total = 0;
        for (const Mat& m : bottoms) {
            if (m.empty() || m.dims != dims) {
                return -100;
            }
            for (int i = 0; i < dims; i++) {
                if (i != axis && shape(m, i) != shape(first, i)) {
                    return -100;
                }
            }
            total += shape(m, axis);
        }
        // The cap keeps the later cast to int exact; Mat::create then separately refuses more than
        // 1 GiB in all.
        if (total > (1 << 30)) {
            return -100;
        }
        // out_shape is outermost first, so the create calls below pass it reversed, as (w, h, c).
        int out_shape[3] = {0, 0, 0};
        for (int i = 0; i < dims; i++) {
            out_shape[i] = i == axis ? static_cast<int>(total) : shape(first, i);
        }
        Mat out;
        if (dims == 1) {
            out.create(out_shape[0]);
        } else if (dims == 2) {
            out.create(out_shape[1], out_shape[0]);
        } else {
            out.create(out_shape[2], out_shape[1], out_shape[0]);
        }
        if (out.empty()) {
            return -100;
        }
        // offset is how far along the axis earlier inputs have already filled. Example: widths 3
        // and 5 joined on the last axis put the second input at column 3 of each row.
        int offset = 0;
        for (const Mat& m : bottoms) {
            const int len = shape(m, axis);
            if (dims == 1) {
                // A 1-D input is contiguous, so it takes a single copy at the running offset.
                memcpy(static_cast<float*>(out.data) + offset, m.data, sizeof(float) * m.w);
            } else if (dims == 2) {
                for (int y = 0; y < m.h; y++) {
                    // Axis 0 stacks whole rows; axis 1 shifts the start of each row by offset.
                    float* dst = axis == 0 ? out.row(offset + y) : out.row(y) + offset;
                    memcpy(dst, m.row(y), sizeof(float) * m.w);
                }
            } else {
                for (int q = 0; q < m.c; q++) {
                    const Mat src = m.channel(q);
                    // Only axis 0 moves the channel index, while axes 1 and 2 move the row or the
                    // column. Copying row by row keeps each matrix's channel padding out of the
                    // copied data.
                    Mat dstc = out.channel(axis == 0 ? offset + q : q);
                    for (int y = 0; y < m.h; y++) {
                        float* dst =
                            dstc.row(axis == 1 ? offset + y : y) + (axis == 2 ? offset : 0);
                        memcpy(dst, src.row(y), sizeof(float) * m.w);
                    }
                }
            }
            offset += len;
        }
        tops[0] = out;
        return 0;
    }

private:
    int axis_ = 0;
};

// Element-wise product, weighted sum or maximum of blobs of one shape.
class Eltwise : public Layer {
public:
    Eltwise() { one_blob_only = false; }
    int load_param(const ParamDict& pd) override {
        // Op 0 is product, 1 is sum and 2 is max; any other value makes loading fail with -1.
        op_type_ = pd.get(0, 0);
        // Key 1 holds optional per-input weights, used only for the sum; an empty Mat means plain
        // addition.
        coeffs_ = pd.get(1, Mat());
        return op_type_ >= 0 && op_type_ <= 2 ? 0 : -1;
    }
    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops,
                const Option&) const override {
        if (bottoms.empty() || tops.size() != 1) {
            return -100;
        }
        const Mat& first = bottoms[0];
        // Every input must match the first in rank and in each size. A single input is accepted.
        for (const Mat& m : bottoms) {
            if (m.empty() || m.dims != first.dims || m.w != first.w || m.h != first.h ||
                m.c != first.c) {
                return -100;
            }
        }
        // Weights, when given, need one per input; three inputs with two weights are rejected.
        if (op_type_ == 1 && coeffs_.w != 0 && coeffs_.w != static_cast<int>(bottoms.size())) {
            return -100;
        }
        Mat out;
        out.create_like(first);
        if (out.empty()) {
            return -100;
        }
        const kernels::EltwiseOp op = op_type_ == 0   ? kernels::EltwiseOp::Product
                                      : op_type_ == 1 ? kernels::EltwiseOp::Sum
                                                      : kernels::EltwiseOp::Max;
        const float* coeffs =
            op_type_ == 1 && coeffs_.w ? static_cast<const float*>(coeffs_) : nullptr;
        // Each channel goes to the kernel as one run of w*h floats, so the padding between
        // channels is neither read nor written.
        const size_t size = static_cast<size_t>(first.w) * first.h;
        // One pointer per input, refilled for each channel, so the loop allocates nothing.
        std::vector<const float*> inputs(bottoms.size());
        for (int q = 0; q < first.c; q++) {
            for (size_t b = 0; b < bottoms.size(); b++) {
                inputs[b] = bottoms[b].channel(q);
            }
            kernels::eltwise(op, inputs.data(), coeffs, static_cast<int>(inputs.size()),
                             out.channel(q), size);
        }
        tops[0] = out;
        return 0;
    }

private:
    int op_type_ = 0;
    Mat coeffs_;
};

// New shape for the same values in the same order. 0 keeps the input's size
// of that dimension, -1 takes what is left; unset trailing sizes lower the rank.
class Reshape : public Layer {
public:
    int load_param(const ParamDict& pd) override {
        // Keys 0 to 2 are w, h and c. A missing key leaves the sentinel, which marks that size as
        // unset.
        w_ = pd.get(0, -233);
        h_ = pd.get(1, -233);
        c_ = pd.get(2, -233);
        // Key 3 must be 0; any other value makes loading fail.
        if (pd.get(3, 0) != 0) {
            return -1;
        }
        // The rank follows which sizes are set: w alone gives 1-D, w and h give 2-D, all three
        // give 3-D. An unset h gives 1-D even when c is set.
        ndim_ = h_ == -233 ? 1 : (c_ == -233 ? 2 : 3);
        return 0;
    }
    int forward(const Mat& bottom, Mat& top, const Option&) const override {
        if (bottom.empty()) {
            return -100;
        }
        // This is the input's element count, with channel padding excluded.
        const long long total = static_cast<long long>(bottom.w) * bottom.h * bottom.c;
        int sizes[3] = {w_, h_, c_};
        const int in_sizes[3] = {bottom.w, bottom.h, bottom.c};
        long long known = 1;
        int infer = -1;
        for (int i = 0; i < ndim_; i++) {
            // A 0 copies the input's size at the same position, counted as w, h, c rather than
            // outermost first.
            if (sizes[i] == 0) {
                sizes[i] = in_sizes[i];
            }
            // Only one -1 is allowed; a second one fails.
            if (sizes[i] == -1) {
                if (infer >= 0) {
                    return -100;
                }
                infer = i;
            } else if (sizes[i] <= 0) {
                return -100;
            } else {
                // Each size is below 2^31 and `known` stays at most `total`, so
                // the product cannot overflow; three sizes of INT_MAX would.
                known *= sizes[i];
                // Fails as soon as the fixed sizes alone exceed the input's count.
                if (known > total) {
                    return -100;
                }
            }
        }
        if (infer >= 0) {
            // Example: an input of 2x3x4 = 24 with sizes (-1, 6) gives known 6 and an inferred w
            // of 4. With (-1, 5), the remainder of 4 makes it fail.
            if (known <= 0 || total % known != 0) {
                return -100;
            }
            sizes[infer] = static_cast<int>(total / known);
        }
        // Mat::reshape returns an empty Mat when the product differs from the input's count, so a
        // shape with no -1 that does not match fails here.
        if (ndim_ == 1) {
            top = bottom.reshape(sizes[0]);
        } else if (ndim_ == 2) {
            top = bottom.reshape(sizes[0], sizes[1]);
        } else {
            top = bottom.reshape(sizes[0], sizes[1], sizes[2]);
        }
        return top.empty() ? -100 : 0;
    }

private:
    int w_ = -233;
    int h_ = -233;
    int c_ = -233;
    int ndim_ = 1;
};

} // namespace

// Each factory returns a new, caller-owned instance. The classes themselves are in an unnamed
// namespace and are reachable only through these functions.
std::unique_ptr<Layer> create_input() {
    return std::make_unique<Input>();
}
std::unique_ptr<Layer> create_split() {
    return std::make_unique<Split>();
}
std::unique_ptr<Layer> create_flatten() {
    return std::make_unique<Flatten>();
}
std::unique_ptr<Layer> create_concat() {
    return std::make_unique<Concat>();
}
std::unique_ptr<Layer> create_eltwise() {
    return std::make_unique<Eltwise>();
}
std::unique_ptr<Layer> create_reshape() {
    return std::make_unique<Reshape>();
}

} // namespace ncnn::layers
