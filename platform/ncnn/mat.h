#pragma once

#include <cstddef>
#include <cstdint>

namespace ncnn {

// A reference-counted tensor of up to three dimensions, laid out as ncnn lays
// it out: channels one after the other, each channel's rows contiguous, and
// each channel of a three-dimensional matrix starting on a 16-byte boundary
// (`cstep` elements apart). Copies share the data; `clone` makes a deep copy.
class Mat {
public:
    Mat();
    explicit Mat(int w, size_t elemsize = 4u);
    Mat(int w, int h, size_t elemsize = 4u);
    Mat(int w, int h, int c, size_t elemsize = 4u);
    // Wrap memory owned by someone else; nothing is copied or freed.
    Mat(int w, void* data, size_t elemsize = 4u);
    Mat(int w, int h, void* data, size_t elemsize = 4u);
    Mat(int w, int h, int c, void* data, size_t elemsize = 4u);
    Mat(const Mat& m);
    Mat(Mat&& m) noexcept;
    Mat& operator=(const Mat& m);
    Mat& operator=(Mat&& m) noexcept;
    ~Mat();

    void create(int w, size_t elemsize = 4u);
    void create(int w, int h, size_t elemsize = 4u);
    void create(int w, int h, int c, size_t elemsize = 4u);
    void create_like(const Mat& m);
    void release();

    bool empty() const { return data == nullptr || total() == 0; }
    size_t total() const { return cstep * static_cast<size_t>(c); }
    Mat clone() const;
    void fill(float v);

    Mat reshape(int w) const;
    Mat reshape(int w, int h) const;
    Mat reshape(int w, int h, int c) const;

    Mat channel(int q);
    const Mat channel(int q) const;
    float* row(int y) {
        return reinterpret_cast<float*>(static_cast<unsigned char*>(data) +
                                        static_cast<size_t>(w) * y * elemsize);
    }
    const float* row(int y) const {
        return reinterpret_cast<const float*>(static_cast<const unsigned char*>(data) +
                                              static_cast<size_t>(w) * y * elemsize);
    }

    template <typename T> operator T*() { return static_cast<T*>(data); }
    template <typename T> operator const T*() const { return static_cast<const T*>(data); }
    float& operator[](size_t i) { return static_cast<float*>(data)[i]; }
    const float& operator[](size_t i) const { return static_cast<const float*>(data)[i]; }

    // Per channel: v = (v - mean) * norm; either array may be null.
    void substract_mean_normalize(const float* mean_vals, const float* norm_vals);

    enum PixelType {
        PIXEL_CONVERT_SHIFT = 16,
        PIXEL_FORMAT_MASK = 0x0000ffff,
        PIXEL_CONVERT_MASK = 0xffff0000,

        PIXEL_RGB = 1,
        PIXEL_BGR = 2,
        PIXEL_GRAY = 3,
        PIXEL_RGBA = 4,
        PIXEL_BGRA = 5,

        PIXEL_RGB2BGR = PIXEL_RGB | (PIXEL_BGR << PIXEL_CONVERT_SHIFT),
        PIXEL_RGB2GRAY = PIXEL_RGB | (PIXEL_GRAY << PIXEL_CONVERT_SHIFT),
        PIXEL_BGR2RGB = PIXEL_BGR | (PIXEL_RGB << PIXEL_CONVERT_SHIFT),
        PIXEL_BGR2GRAY = PIXEL_BGR | (PIXEL_GRAY << PIXEL_CONVERT_SHIFT),
        PIXEL_GRAY2RGB = PIXEL_GRAY | (PIXEL_RGB << PIXEL_CONVERT_SHIFT),
        PIXEL_GRAY2BGR = PIXEL_GRAY | (PIXEL_BGR << PIXEL_CONVERT_SHIFT),
    };

    // Pixels are tightly packed rows of 8-bit samples. An unsupported type,
    // a null pointer or a size below one gives an empty matrix.
    static Mat from_pixels(const unsigned char* pixels, int type, int w, int h);
    static Mat from_pixels_resize(const unsigned char* pixels, int type, int w, int h, int target_w,
                                  int target_h);
    static Mat from_pixels_roi(const unsigned char* pixels, int type, int w, int h, int roix,
                               int roiy, int roiw, int roih);

    static Mat from_float16(const unsigned short* data, int size);

private:
    void allocate(int dims, int w, int h, int c, size_t elemsize);

public:
    void* data = nullptr;
    int* refcount = nullptr;
    size_t elemsize = 0;
    int elempack = 0;
    int dims = 0;
    int w = 0;
    int h = 0;
    int d = 0;
    int c = 0;
    size_t cstep = 0;
};

enum BorderType {
    BORDER_CONSTANT = 0,
    BORDER_REPLICATE = 1,
};

// Pads a matrix on each side. Negative amounts or an empty source give an empty result.
void copy_make_border(const Mat& src, Mat& dst, int top, int bottom, int left, int right, int type,
                      float v);
// Cuts amounts off each side; a cut that leaves nothing gives an empty result.
void copy_cut_border(const Mat& src, Mat& dst, int top, int bottom, int left, int right);
// Bilinear resize with half-pixel centres, as ncnn's Interp layer does it.
void resize_bilinear(const Mat& src, Mat& dst, int w, int h);

// Byte-image resizes with 11-bit fixed-point weights, as ncnn's pixel functions do them.
void resize_bilinear_c1(const unsigned char* src, int srcw, int srch, unsigned char* dst, int w,
                        int h);
void resize_bilinear_c3(const unsigned char* src, int srcw, int srch, unsigned char* dst, int w,
                        int h);

float float16_to_float32(unsigned short value);
unsigned short float32_to_float16(float value);

} // namespace ncnn
