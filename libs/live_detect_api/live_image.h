#pragma once

#include <cstddef>
#include <vector>

#include "libs/live_detect_api/live_point.h"
#include "platform/ncnn/mat.h"

// Small image and output helpers shared by the landmark, eye and mouth models.
namespace live {

// The values of a network output without channel padding, channel after
// channel. A model is read only as far as these values go, so an output of
// another shape is refused instead of read past its end.
std::vector<float> output_values(const ncnn::Mat& m);

// The first value of channel `q` of an output, or false when the output has
// no such channel.
bool channel_first_value(const ncnn::Mat& m, int q, float& value);

// A float copy of a rectangle of a one-channel float image; empty when the
// rectangle is empty or does not lie inside the image.
ncnn::Mat crop_mat(const ncnn::Mat& src, int x, int y, int w, int h);

// A one-channel float image mirrored left to right.
ncnn::Mat mirror_mat(const ncnn::Mat& src);

// Drops the fraction of `v` into `out`; false when `v` is not finite or does
// not fit comfortably into an int, so that no measurement on garbage
// coordinates reaches an undefined conversion.
bool truncate_to_int(double v, int& out);

// Whether every coordinate of the points is finite.
bool all_finite(const LivePoint* points, size_t count);

float distance(const LivePoint& a, const LivePoint& b);

} // namespace live
