#pragma once

#include <memory>
#include <string>

#include "platform/ncnn/layer.h"

namespace ncnn::layers {

// Every layer type this implementation knows, by ncnn's type name.
std::unique_ptr<Layer> create(const std::string& type);

std::unique_ptr<Layer> create_input();
std::unique_ptr<Layer> create_convolution();
std::unique_ptr<Layer> create_convolution_depthwise();
std::unique_ptr<Layer> create_pooling();
std::unique_ptr<Layer> create_inner_product();
std::unique_ptr<Layer> create_softmax();
std::unique_ptr<Layer> create_relu();
std::unique_ptr<Layer> create_prelu();
std::unique_ptr<Layer> create_sigmoid();
std::unique_ptr<Layer> create_dropout();
std::unique_ptr<Layer> create_batch_norm();
std::unique_ptr<Layer> create_scale();
std::unique_ptr<Layer> create_split();
std::unique_ptr<Layer> create_flatten();
std::unique_ptr<Layer> create_concat();
std::unique_ptr<Layer> create_eltwise();
std::unique_ptr<Layer> create_reshape();
std::unique_ptr<Layer> create_interp();

// Applies a fused activation (ncnn's activation_type numbering) in place.
void apply_activation(Mat& m, int activation_type, const Mat& activation_params);

} // namespace ncnn::layers
