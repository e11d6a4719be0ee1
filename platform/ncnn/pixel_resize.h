#pragma once

namespace ncnn {

// The byte-image bilinear resize of `cn` interleaved channels with 11-bit
// fixed-point weights, always by the general two-pass route. The public
// resizes take a direct route for an exact 2:1 reduction, which gives the
// same bytes; the tests compare the two.
void resize_bilinear_fixed(const unsigned char* src, int srcw, int srch, unsigned char* dst, int w,
                           int h, int cn);

} // namespace ncnn
