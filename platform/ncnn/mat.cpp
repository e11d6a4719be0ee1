/*
 * Implements a reference-counted matrix of up to three dimensions, along with conversions between
 * half and single floats and helpers for borders, crops and bilinear resizing. A created matrix
 * owns one aligned block whose reference count sits in a trailer just past the data. Copies share
 * that block, and the last release either parks it in a per-thread cache or frees it. 3-D matrices
 * pad each channel to a multiple of 16 bytes, so code that walks channels must step by cstep;
 * reshape and clone copy plane by plane where two layouts differ. Matrices built over caller
 * memory carry no count, and release never frees that memory.
 */
#include "platform/ncnn/mat.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ncnn {

namespace {

// posix_memalign requires this to be a power of two and a multiple of sizeof(void*).
constexpr size_t kMallocAlign = 64;

size_t align_size(size_t size, size_t align) {
    // The mask rounds up correctly only for a power-of-two align; for example, align_size(36, 16)
    // is 48.
    return (size + align - 1) & ~(align - 1);
}

void* fast_malloc(size_t size) {
    void* ptr = nullptr;
    // posix_memalign reports failure through its return value and leaves ptr unspecified, so
    // failure is mapped to null here.
    if (posix_memalign(&ptr, kMallocAlign, size) != 0) {
        return nullptr;
    }
    return ptr;
}

// Every block ends with its reference count, at the block's capacity.
constexpr size_t kTrailer = 16;

// Network runs allocate and free the same blob sizes again and again. Fresh
// large blocks cost page faults on every run, so each thread keeps a few
// recently freed blocks for reuse, as ncnn's pool allocator does. Builds with
// AddressSanitizer free at once so that stale uses are still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCachedBlocks = 0;
#else
constexpr int kCachedBlocks = 16;
#endif
// Limits the bytes parked in one thread's cache to 64 MiB, in addition to the limit on entries.
constexpr size_t kCachedBytes = 64u << 20;

// Plain data, so that it stays usable while the thread's other objects are
// destroyed; the closer below empties it when the thread ends.
struct BlockCache {
    // capacity is the usable size in front of the trailer, which equals the distance from the
    // block's start to its reference count.
    struct Entry {
        void* block;
        size_t capacity;
    };
    // Keeps at least one slot, so the array is never zero-sized when caching is disabled.
    Entry entries[kCachedBlocks > 0 ? kCachedBlocks : 1];
    int count;
    size_t bytes;
    bool closed;
};

// Zero-initialized, so the cache starts empty and not closed.
thread_local BlockCache tl_cache = {};

struct BlockCacheCloser {
    // Runs when the thread exits. Marking the cache closed makes any later release during the
    // thread's teardown free its block instead of parking it where nothing would free it.
    ~BlockCacheCloser() {
        for (int i = 0; i < tl_cache.count; i++) {
            free(tl_cache.entries[i].block);
        }
        tl_cache.count = 0;
        tl_cache.bytes = 0;
        tl_cache.closed = true;
    }
};

thread_local BlockCacheCloser tl_cache_closer;

// Picks the smallest cached block that holds need without exceeding twice need plus 4096 bytes, so
// a small request does not pin a much larger block. For example, need 1000 accepts capacities from
// 1000 to 6096. Removal moves the last entry into the gap, so the order of entries is not kept.
void* cache_take(size_t need, size_t& capacity) {
    BlockCache& c = tl_cache;
    int best = -1;
    for (int i = 0; i < c.count; i++) {
        const size_t cap = c.entries[i].capacity;
        if (cap >= need && cap <= need * 2 + 4096 && (best < 0 || cap < c.entries[best].capacity)) {
            best = i;
        }
    }
    if (best < 0) {
        return nullptr;
    }
    void* block = c.entries[best].block;
    capacity = c.entries[best].capacity;
    c.bytes -= capacity;
    c.entries[best] = c.entries[--c.count];
    return block;
}

// Returns false when the caller must free the block itself: after the closer has run, when every
// slot is full, or when the byte limit would be passed. With kCachedBlocks at 0, it always returns
// false.
bool cache_put(void* block, size_t capacity) {
    BlockCache& c = tl_cache;
    if (c.closed || c.count >= kCachedBlocks || c.bytes + capacity > kCachedBytes) {
        return false;
    }
    (void)&tl_cache_closer; // constructed with the thread's first cached block
    c.entries[c.count++] = BlockCache::Entry{block, capacity};
    c.bytes += capacity;
    return true;
}

} // namespace

Mat::Mat() = default;

Mat::Mat(int _w, size_t _elemsize) {
    create(_w, _elemsize);
}

Mat::Mat(int _w, int _h, size_t _elemsize) {
    create(_w, _h, _elemsize);
}

Mat::Mat(int _w, int _h, int _c, size_t _elemsize) {
    create(_w, _h, _c, _elemsize);
}

// Wraps caller memory with no reference count. The Mat never frees it, so the memory must outlive
// every copy.
Mat::Mat(int _w, void* _data, size_t _elemsize)
    : data(_data), elemsize(_elemsize), elempack(1), dims(1), w(_w), h(1), d(1), c(1) {
    cstep = static_cast<size_t>(w);
}

Mat::Mat(int _w, int _h, void* _data, size_t _elemsize)
    : data(_data), elemsize(_elemsize), elempack(1), dims(2), w(_w), h(_h), d(1), c(1) {
    cstep = static_cast<size_t>(w) * h;
}

Mat::Mat(int _w, int _h, int _c, void* _data, size_t _elemsize)
    : data(_data), elemsize(_elemsize), elempack(1), dims(3), w(_w), h(_h), d(1), c(_c) {
    // Assumes the caller's channels use the same 16-byte-padded stride that create uses.
    cstep = align_size(static_cast<size_t>(w) * h * elemsize, 16) / elemsize;
}

// A copy shares the block, and the count is raised atomically so that copies made on several
// threads keep it exact.
Mat::Mat(const Mat& m)
    : data(m.data), refcount(m.refcount), elemsize(m.elemsize), elempack(m.elempack), dims(m.dims),
      w(m.w), h(m.h), d(m.d), c(m.c), cstep(m.cstep) {
    if (refcount) {
        __atomic_fetch_add(refcount, 1, __ATOMIC_ACQ_REL);
    }
}

// Nulling the source's pointers before its release makes that release only clear its fields,
// without dropping the reference that moved here.
Mat::Mat(Mat&& m) noexcept
    : data(m.data), refcount(m.refcount), elemsize(m.elemsize), elempack(m.elempack), dims(m.dims),
      w(m.w), h(m.h), d(m.d), c(m.c), cstep(m.cstep) {
    m.data = nullptr;
    m.refcount = nullptr;
    m.release();
}

Mat& Mat::operator=(const Mat& m) {
    if (this == &m) {
        return *this;
    }
    // The new count is raised before release drops the old one. Assigning a Mat that shares this
    // block therefore cannot free the block partway through.
    if (m.refcount) {
        __atomic_fetch_add(m.refcount, 1, __ATOMIC_ACQ_REL);
    }
    release();
    data = m.data;
    refcount = m.refcount;
    elemsize = m.elemsize;
    elempack = m.elempack;
    dims = m.dims;
    w = m.w;
    h = m.h;
    d = m.d;
    c = m.c;
    cstep = m.cstep;
    return *this;
}

Mat& Mat::operator=(Mat&& m) noexcept {
    if (this == &m) {
        return *this;
    }
    release();
    data = m.data;
    refcount = m.refcount;
    elemsize = m.elemsize;
    elempack = m.elempack;
    dims = m.dims;
    w = m.w;
    h = m.h;
    d = m.d;
    c = m.c;
    cstep = m.cstep;
    m.data = nullptr;
    m.refcount = nullptr;
    m.release();
    return *this;
}

Mat::~Mat() {
    release();
}

void Mat::release() {
    // fetch_add returns the previous value, so 1 means this was the last reference. The capacity
    // is recovered from where the count sits, because allocate placed it at data + capacity.
    if (refcount && __atomic_fetch_add(refcount, -1, __ATOMIC_ACQ_REL) == 1) {
        const size_t capacity = static_cast<size_t>(reinterpret_cast<unsigned char*>(refcount) -
                                                    static_cast<unsigned char*>(data));
        if (!cache_put(data, capacity)) {
            free(data);
        }
    }
    data = nullptr;
    refcount = nullptr;
    elemsize = 0;
    elempack = 0;
    dims = 0;
    w = 0;
    h = 0;
    d = 0;
    c = 0;
    cstep = 0;
}

void Mat::create(int _w, size_t _elemsize) {
    allocate(1, _w, 1, 1, _elemsize);
}

void Mat::create(int _w, int _h, size_t _elemsize) {
    allocate(2, _w, _h, 1, _elemsize);
}

void Mat::create(int _w, int _h, int _c, size_t _elemsize) {
    allocate(3, _w, _h, _c, _elemsize);
}

// Earlier contents are released first, so every failure leaves an empty Mat. All sizes must be
// positive and elemsize nonzero.
void Mat::allocate(int _dims, int _w, int _h, int _c, size_t _elemsize) {
    release();
    if (_w <= 0 || _h <= 0 || _c <= 0 || _elemsize == 0) {
        return;
    }
    // No tensor of these networks comes near this; a larger one is a damaged
    // file's sizes, refused before the multiplications below can overflow.
    constexpr double kMaxBytes = 1024.0 * 1024.0 * 1024.0;
    // For example, 65536 x 65536 floats is 16 GiB and is refused.
    if (static_cast<double>(_w) * _h * _c * static_cast<double>(_elemsize) > kMaxBytes) {
        return;
    }
    elemsize = _elemsize;
    elempack = 1;
    dims = _dims;
    w = _w;
    h = _h;
    d = 1;
    c = _c;
    // Only the channels of a three-dimensional matrix are aligned apart.
    cstep = static_cast<size_t>(w) * h;
    if (dims == 3) {
        // Example: w=3 and h=5 floats are 60 bytes, rounded up to 64, so cstep is 16 elements.
        cstep = align_size(cstep * elemsize, 16) / elemsize;
    }
    // Rounding the data size to 16 bytes keeps the reference count placed right after it aligned
    // for an int.
    const size_t totalsize = align_size(total() * elemsize, kTrailer);
    size_t capacity = totalsize;
    // A cached block may be larger than requested. capacity then takes its real size, so the count
    // goes at its true end and release later hands back the same capacity.
    data = cache_take(totalsize, capacity);
    if (!data) {
        // A fresh block gets kTrailer extra bytes for the count, and capacity stays equal to
        // totalsize.
        data = fast_malloc(totalsize + kTrailer);
    }
    if (!data) {
        release();
        return;
    }
    refcount = reinterpret_cast<int*>(static_cast<unsigned char*>(data) + capacity);
    *refcount = 1;
}

// Copies only the shape and element size, not the values. Any dims other than 1 or 2 take the 3-D
// path.
void Mat::create_like(const Mat& m) {
    if (m.dims == 1) {
        create(m.w, m.elemsize);
    } else if (m.dims == 2) {
        create(m.w, m.h, m.elemsize);
    } else {
        create(m.w, m.h, m.c, m.elemsize);
    }
}

// Returns a copy that shares nothing with this Mat. When the strides agree, one copy moves
// everything; otherwise each plane is copied at each matrix's own stride.
Mat Mat::clone() const {
    if (empty()) {
        return Mat();
    }
    Mat m;
    m.create_like(*this);
    if (m.empty()) {
        return m;
    }
    if (m.cstep == cstep) {
        memcpy(m.data, data, total() * elemsize);
    } else {
        const size_t plane = static_cast<size_t>(w) * h * elemsize;
        for (int q = 0; q < c; q++) {
            memcpy(static_cast<unsigned char*>(m.data) + m.cstep * q * elemsize,
                   static_cast<const unsigned char*>(data) + cstep * q * elemsize, plane);
        }
    }
    return m;
}

// Only 4-byte elements are filled; any other elemsize leaves the Mat unchanged.
void Mat::fill(float v) {
    if (empty() || elemsize != 4) {
        return;
    }
    float* ptr = static_cast<float*>(data);
    std::fill(ptr, ptr + total(), v);
}

// _w must equal w*h*c, or an empty Mat is returned. The block is shared unless a 3-D source has
// padded channels, in which case the planes are packed next to each other in a new block.
Mat Mat::reshape(int _w) const {
    if (static_cast<long long>(w) * h * c != _w) {
        return Mat();
    }
    if (dims == 3 && cstep != static_cast<size_t>(w) * h) {
        Mat m;
        m.create(_w, elemsize);
        if (m.empty()) {
            return m;
        }
        const size_t plane = static_cast<size_t>(w) * h * elemsize;
        for (int q = 0; q < c; q++) {
            memcpy(static_cast<unsigned char*>(m.data) + plane * q,
                   static_cast<const unsigned char*>(data) + cstep * q * elemsize, plane);
        }
        return m;
    }
    Mat m = *this;
    m.dims = 1;
    m.w = _w;
    m.h = 1;
    m.c = 1;
    m.cstep = static_cast<size_t>(_w);
    return m;
}

// Built on the 1-D reshape, so it shares or copies under the same rule, after checking the product
// for int overflow. For example, a 4x6 matrix reshaped to (8, 3) matches 24 = 24 and succeeds.
Mat Mat::reshape(int _w, int _h) const {
    int flat = 0;
    if (__builtin_mul_overflow(_w, _h, &flat) || static_cast<long long>(w) * h * c != flat) {
        return Mat();
    }
    Mat m = reshape(flat);
    if (m.empty()) {
        return m;
    }
    m.dims = 2;
    m.w = _w;
    m.h = _h;
    m.cstep = static_cast<size_t>(_w) * _h;
    return m;
}

Mat Mat::reshape(int _w, int _h, int _c) const {
    // Sizes from a model file may be anything; their product is checked as it is formed.
    int plane_size = 0;
    int size = 0;
    if (__builtin_mul_overflow(_w, _h, &plane_size) ||
        __builtin_mul_overflow(plane_size, _c, &size) ||
        static_cast<long long>(w) * h * c != size) {
        return Mat();
    }
    Mat flat = reshape(size);
    if (flat.empty()) {
        return flat;
    }
    // The result always gets a new block, because its channels take their own padding: the data is
    // flattened first, then each plane of _w*_h values goes to its padded channel.
    Mat m;
    m.create(_w, _h, _c, elemsize);
    if (m.empty()) {
        return m;
    }
    const size_t plane = static_cast<size_t>(_w) * _h * elemsize;
    for (int q = 0; q < _c; q++) {
        memcpy(static_cast<unsigned char*>(m.data) + m.cstep * q * elemsize,
               static_cast<const unsigned char*>(flat.data) + plane * q, plane);
    }
    return m;
}

// Returns a view of channel q with no reference count, so it must not outlive this Mat's block,
// and q must lie in [0, c). For 1-D and 2-D matrices the view keeps the original rank.
Mat Mat::channel(int q) {
    Mat m(w, h, static_cast<unsigned char*>(data) + cstep * q * elemsize, elemsize);
    if (dims < 3) {
        m.dims = dims;
        m.h = dims == 1 ? 1 : h;
    }
    return m;
}

// Reuses the non-const overload; the returned view is const but points at the same memory.
const Mat Mat::channel(int q) const {
    return const_cast<Mat*>(this)->channel(q);
}

// For each channel q, computes (x - mean[q]) * norm[q], and either array may be null. For example,
// mean 127.5 with norm 1/127.5 maps 0 to -1 and 255 to 1.
void Mat::substract_mean_normalize(const float* mean_vals, const float* norm_vals) {
    if (empty() || elemsize != 4) {
        return;
    }
    const size_t size = static_cast<size_t>(w) * h;
    for (int q = 0; q < c; q++) {
        // Each non-null array must hold at least c values.
        float* ptr = channel(q);
        const float mean = mean_vals ? mean_vals[q] : 0.f;
        if (mean_vals && norm_vals) {
            // Folded into one multiply-add, so the mean is scaled first.
            const float scale = norm_vals[q];
            const float bias = -mean * scale;
            for (size_t i = 0; i < size; i++) {
                ptr[i] = ptr[i] * scale + bias;
            }
        } else if (mean_vals) {
            for (size_t i = 0; i < size; i++) {
                ptr[i] -= mean;
            }
        } else if (norm_vals) {
            const float scale = norm_vals[q];
            for (size_t i = 0; i < size; i++) {
                ptr[i] *= scale;
            }
        }
    }
}

// On allocation failure, including size <= 0, returns an empty Mat without reading src.
Mat Mat::from_float16(const unsigned short* src, int size) {
    Mat m(size);
    if (m.empty()) {
        return m;
    }
    float* ptr = m;
    for (int i = 0; i < size; i++) {
        ptr[i] = float16_to_float32(src[i]);
    }
    return m;
}

// Re-biases the 5-bit exponent (bias 15) to the 8-bit one (bias 127) and widens the 10-bit
// significand by 13 bits, so every half value converts exactly.
float float16_to_float32(unsigned short value) {
    const unsigned int sign = (value & 0x8000u) >> 15;
    const unsigned int exponent = (value & 0x7c00u) >> 10;
    const unsigned int significand = value & 0x03ffu;
    unsigned int bits;
    if (exponent == 0) {
        if (significand == 0) {
            bits = sign << 31;
        } else {
            // A subnormal half becomes a normal float.
            unsigned int e = 0;
            unsigned int s = significand;
            // Shifts until the implicit bit, bit 10, is set, counting the shifts in e. Significand
            // 1 needs 10 shifts, which gives 2^-24, the smallest half.
            while ((s & 0x0400u) == 0) {
                s <<= 1;
                e++;
            }
            s &= 0x03ffu;
            bits = (sign << 31) | ((127 - 15 - e + 1) << 23) | (s << 13);
        }
    } else if (exponent == 0x1f) {
        // An all-ones exponent means infinity when the significand is zero and NaN otherwise, with
        // the payload kept in the top bits.
        bits = (sign << 31) | (0xffu << 23) | (significand << 13);
    } else {
        bits = (sign << 31) | ((exponent + 127 - 15) << 23) | (significand << 13);
    }
    float result;
    memcpy(&result, &bits, sizeof(result));
    return result;
}

// Rounds to nearest with ties to even. Overflow becomes infinity, and values below half the
// smallest subnormal become a signed zero.
unsigned short float32_to_float16(float value) {
    unsigned int bits;
    memcpy(&bits, &value, sizeof(bits));
    const unsigned short sign = static_cast<unsigned short>((bits & 0x80000000u) >> 16);
    const int exponent = static_cast<int>((bits & 0x7f800000u) >> 23);
    const unsigned int significand = bits & 0x007fffffu;
    if (exponent == 0xff) {
        // A NaN stays NaN by setting one significand bit; the payload is dropped.
        return static_cast<unsigned short>(sign | 0x7c00u | (significand ? 0x0200u : 0));
    }
    const int half_exponent = exponent - 127 + 15;
    if (half_exponent >= 0x1f) {
        return static_cast<unsigned short>(sign | 0x7c00u);
    }
    if (half_exponent <= 0) {
        if (half_exponent < -10) {
            return sign;
        }
        // The implicit bit is restored, and the 24-bit value is shifted right by between 14 and 24
        // bits; half_exponent 0 shifts by 14.
        const unsigned int s = significand | 0x00800000u;
        const int shift = 14 - half_exponent;
        unsigned int half = s >> shift;
        const unsigned int rest = s & ((1u << shift) - 1);
        const unsigned int halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) {
            half++;
        }
        return static_cast<unsigned short>(sign | half);
    }
    // The low 13 significand bits are dropped and rounded, where 0x1000 is exactly half of them.
    unsigned int half = (static_cast<unsigned int>(half_exponent) << 10) | (significand >> 13);
    const unsigned int rest = significand & 0x1fffu;
    // A carry out of the significand moves into the exponent, which is the correct next value, up
    // to infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) {
        half++;
    }
    return static_cast<unsigned short>(sign | half);
}

// Pads each channel with extra rows and columns. BORDER_CONSTANT fills the new cells with v, and
// any other type repeats the nearest edge value. Only float elements are accepted, and any failure
// releases dst.
void copy_make_border(const Mat& src, Mat& dst, int top, int bottom, int left, int right, int type,
                      float v) {
    if (src.empty() || top < 0 || bottom < 0 || left < 0 || right < 0 || src.elemsize != 4) {
        dst.release();
        return;
    }
    const int outw = src.w + left + right;
    const int outh = src.h + top + bottom;
    Mat out;
    if (src.dims == 1) {
        out.create(outw, src.elemsize);
    } else if (src.dims == 2) {
        out.create(outw, outh, src.elemsize);
    } else {
        out.create(outw, outh, src.c, src.elemsize);
    }
    if (out.empty()) {
        dst.release();
        return;
    }
    for (int q = 0; q < src.c; q++) {
        const Mat in = src.channel(q);
        Mat o = out.channel(q);
        for (int y = 0; y < outh; y++) {
            float* outptr = o.row(y);
            int sy = y - top;
            const bool inside_row = sy >= 0 && sy < src.h;
            if (!inside_row && type == BORDER_CONSTANT) {
                std::fill(outptr, outptr + outw, v);
                continue;
            }
            sy = std::clamp(sy, 0, src.h - 1);
            const float* inptr = in.row(sy);
            for (int x = 0; x < left; x++) {
                outptr[x] = type == BORDER_CONSTANT ? v : inptr[0];
            }
            memcpy(outptr + left, inptr, sizeof(float) * src.w);
            for (int x = left + src.w; x < outw; x++) {
                outptr[x] = type == BORDER_CONSTANT ? v : inptr[src.w - 1];
            }
        }
    }
    // dst is assigned only after success, so src and dst may be the same Mat.
    dst = out;
}

// Crops columns and, for 2-D and 3-D, rows, and at least one of each must remain. Example: w=10
// with left=3 and right=6 leaves 1 column, while right=7 is rejected.
void copy_cut_border(const Mat& src, Mat& dst, int top, int bottom, int left, int right) {
    // The sums of two cuts could overflow; the differences cannot, the cuts being non-negative.
    if (src.empty() || top < 0 || bottom < 0 || left < 0 || right < 0 || src.elemsize != 4 ||
        left >= src.w - right || (src.dims > 1 && top >= src.h - bottom)) {
        dst.release();
        return;
    }
    const int outw = src.w - left - right;
    const int outh = src.dims == 1 ? 1 : src.h - top - bottom;
    Mat out;
    if (src.dims == 1) {
        out.create(outw, src.elemsize);
    } else if (src.dims == 2) {
        out.create(outw, outh, src.elemsize);
    } else {
        out.create(outw, outh, src.c, src.elemsize);
    }
    if (out.empty()) {
        dst.release();
        return;
    }
    // A 1-D matrix has a single row, so top and bottom do not move it.
    const int row_offset = src.dims == 1 ? 0 : top;
    for (int q = 0; q < src.c; q++) {
        const Mat in = src.channel(q);
        Mat o = out.channel(q);
        for (int y = 0; y < outh; y++) {
            memcpy(o.row(y), in.row(y + row_offset) + left, sizeof(float) * outw);
        }
    }
    dst = out;
}

namespace {

// Source index and weights for each output position, with half-pixel centres.
// The last source pair is reused at the far edge so that sx + 1 stays inside.
void linear_coeffs(int srcw, int outw, int* xofs, float* alpha) {
    // Example: srcw 4 and outw 8 give scale 0.5. dx 0 maps to -0.25, clamped to sx 0 with all
    // weight there. dx 3 maps to 1.25, giving sx 1 with weights 0.75 and 0.25. dx 7 maps to 3.25,
    // past srcw-2, giving sx 2 with all weight on source 3.
    const double scale = static_cast<double>(srcw) / outw;
    for (int dx = 0; dx < outw; dx++) {
        float fx = static_cast<float>((dx + 0.5) * scale - 0.5);
        int sx = static_cast<int>(std::floor(fx));
        fx -= static_cast<float>(sx);
        if (sx < 0) {
            sx = 0;
            fx = 0.f;
        }
        if (sx >= srcw - 1) {
            sx = srcw - 2;
            fx = 1.f;
        }
        // A single source pixel takes all the weight, and the caller then reads sx + 0 in place of
        // sx + 1.
        if (srcw == 1) {
            sx = 0;
            fx = 0.f;
        }
        xofs[dx] = sx;
        alpha[dx * 2] = 1.f - fx;
        alpha[dx * 2 + 1] = fx;
    }
}

} // namespace

// Resizes each channel by separable linear interpolation: each needed source row is interpolated
// horizontally into a buffer, then two buffered rows are blended vertically.
void resize_bilinear(const Mat& src, Mat& dst, int w, int h) {
    if (src.empty() || src.elemsize != 4 || src.dims < 2 || w < 1 || h < 1) {
        dst.release();
        return;
    }
    Mat out;
    if (src.dims == 2) {
        out.create(w, h, src.elemsize);
    } else {
        out.create(w, h, src.c, src.elemsize);
    }
    if (out.empty()) {
        dst.release();
        return;
    }
    std::vector<int> xofs(w), yofs(h);
    std::vector<float> alpha(w * 2), beta(h * 2);
    linear_coeffs(src.w, w, xofs.data(), alpha.data());
    linear_coeffs(src.h, h, yofs.data(), beta.data());
    // For a source one pixel wide or high, the second tap reads the same pixel, so no read passes
    // the edge.
    const int x_next = src.w > 1 ? 1 : 0;
    const int y_next = src.h > 1 ? 1 : 0;
    std::vector<float> rows0(w), rows1(w);
    for (int q = 0; q < src.c; q++) {
        const Mat in = src.channel(q);
        Mat o = out.channel(q);
        // -2 equals no sy, and -2 + 1 is -1, so the first row always takes the full path.
        int prev_sy = -2;
        auto hresize = [&](const float* s, float* __restrict rows) {
            for (int dx = 0; dx < w; dx++) {
                const int sx = xofs[dx];
                rows[dx] = s[sx] * alpha[dx * 2] + s[sx + x_next] * alpha[dx * 2 + 1];
            }
        };
        for (int dy = 0; dy < h; dy++) {
            const int sy = yofs[dy];
            if (sy != prev_sy) {
                // Moving down by one source row reuses the lower row already computed.
                if (sy == prev_sy + 1 && y_next == 1) {
                    std::swap(rows0, rows1);
                    hresize(in.row(sy + 1), rows1.data());
                } else {
                    hresize(in.row(sy), rows0.data());
                    hresize(in.row(sy + y_next), rows1.data());
                }
                prev_sy = sy;
            }
            const float b0 = beta[dy * 2];
            const float b1 = beta[dy * 2 + 1];
            float* __restrict outptr = o.row(dy);
            const float* __restrict r0 = rows0.data();
            const float* __restrict r1 = rows1.data();
            for (int dx = 0; dx < w; dx++) {
                outptr[dx] = r0[dx] * b0 + r1[dx] * b1;
            }
        }
    }
    dst = out;
}

} // namespace ncnn
