/*
 * Maps a layer type name to the factory that builds a new layer of that kind. An unknown name
 * gives a null pointer rather than an error.
 */
#include "platform/ncnn/layer/layer_types.h"

#include <unordered_map>

namespace ncnn::layers {

std::unique_ptr<Layer> create(const std::string& type) {
    using Factory = std::unique_ptr<Layer> (*)();
    // The language initializes a function-local static exactly once, even when the first calls
    // come from several threads, so the table is built on the first lookup only.
    static const std::unordered_map<std::string, Factory> factories = {
        {"Input", create_input},
        {"Convolution", create_convolution},
        {"ConvolutionDepthWise", create_convolution_depthwise},
        {"Pooling", create_pooling},
        {"InnerProduct", create_inner_product},
        {"Softmax", create_softmax},
        {"ReLU", create_relu},
        {"PReLU", create_prelu},
        {"Sigmoid", create_sigmoid},
        {"Dropout", create_dropout},
        {"BatchNorm", create_batch_norm},
        {"Scale", create_scale},
        {"Split", create_split},
        {"Flatten", create_flatten},
        {"Concat", create_concat},
        {"Eltwise", create_eltwise},
        {"Reshape", create_reshape},
        {"Interp", create_interp},
    };
    const auto it = factories.find(type);
    // Names match exactly and case-sensitively, and every successful call returns a separate,
    // caller-owned layer.
    return it == factories.end() ? nullptr : it->second();
}

} // namespace ncnn::layers
