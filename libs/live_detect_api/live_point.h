#pragma once

// A point of a face in image pixels: two 32-bit floats, x then y, as the
// liveness library's callers lay them out.
struct LivePoint {
    float x;
    float y;
};
static_assert(sizeof(LivePoint) == 2 * sizeof(float), "two floats");
