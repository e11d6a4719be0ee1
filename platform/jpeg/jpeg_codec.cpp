#include "platform/jpeg/jpeg_codec.h"

// jpeglib.h uses FILE and size_t without declaring them.
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <new>
#include <utility>

namespace qs::jpeg {

namespace {

// Room for a 640x480 photo; a larger picture grows the buffer by doubling.
constexpr size_t kFirstBufferBytes = 64 * 1024;

// libjpeg's own error handler ends the process. This one keeps libjpeg's text and jumps back
// to the frame that armed the jump, which then reports failure.
struct ErrorManager {
    jpeg_error_mgr base; // first: libjpeg sees only this part
    std::jmp_buf returnPoint;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr common) {
    auto* manager = reinterpret_cast<ErrorManager*>(common->err);
    (*common->err->format_message)(common, manager->message);
    std::longjmp(manager->returnPoint, 1);
}

// Warnings go nowhere: a picture either codes or it does not.
void OnMessage(j_common_ptr) {}

jpeg_error_mgr* Install(ErrorManager& manager) {
    jpeg_error_mgr* base = jpeg_std_error(&manager.base);
    manager.base.error_exit = &OnError;
    manager.base.output_message = &OnMessage;
    manager.message[0] = '\0';
    return base;
}

J_COLOR_SPACE ColorSpaceOf(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::kGray:
        return JCS_GRAYSCALE;
    case PixelLayout::kRgb:
        return JCS_RGB;
    case PixelLayout::kBgr:
        break;
    }
    return JCS_EXT_BGR;
}

int BytesPerPixel(PixelLayout layout) {
    return layout == PixelLayout::kGray ? 1 : 3;
}

// The compressed bytes go straight into the caller's string. libjpeg calls back from its own
// frames, so growing the string must not throw through them: a failed growth is reported as
// libjpeg's own out-of-memory error instead.
struct StringDestination {
    jpeg_destination_mgr base; // first: libjpeg sees only this part
    std::string* bytes;
};

bool Resize(std::string& bytes, size_t size) noexcept {
    try {
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void InitDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<StringDestination*>(info->dest);
    destination->base.next_output_byte = reinterpret_cast<JOCTET*>(destination->bytes->data());
    destination->base.free_in_buffer = destination->bytes->size();
}

boolean EmptyDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<StringDestination*>(info->dest);
    std::string& bytes = *destination->bytes;
    // libjpeg asks for room only once the whole buffer is full.
    const size_t used = bytes.size();
    if (!Resize(bytes, used * 2)) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }
    destination->base.next_output_byte = reinterpret_cast<JOCTET*>(bytes.data()) + used;
    destination->base.free_in_buffer = bytes.size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<StringDestination*>(info->dest);
    destination->bytes->resize(destination->bytes->size() - destination->base.free_in_buffer);
}

// libjpeg's state for one picture, with the error manager and destination it uses, destroyed on
// every way out. Destroying state that was never created is allowed and does nothing.
struct Compression {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    StringDestination destination{};

    explicit Compression(std::string& bytes) {
        info.err = Install(errors);
        destination.base.init_destination = &InitDestination;
        destination.base.empty_output_buffer = &EmptyDestination;
        destination.base.term_destination = &TermDestination;
        destination.bytes = &bytes;
    }
    ~Compression() { jpeg_destroy_compress(&info); }
    Compression(const Compression&) = delete;
    Compression& operator=(const Compression&) = delete;
};

struct Decompression {
    jpeg_decompress_struct info{};
    ErrorManager errors{};

    Decompression() { info.err = Install(errors); }
    ~Decompression() { jpeg_destroy_decompress(&info); }
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;
};

// The functions below are the frames libjpeg's errors jump back to. Nothing in them has a
// destructor, and nothing they change after arming the jump is read after it, so leaving
// libjpeg's frames by the jump skips no clean-up; the callers own everything to free.

bool CompressRows(Compression& compression, const PixelRows& pixels, int quality) {
    jpeg_compress_struct& info = compression.info;
    if (setjmp(compression.errors.returnPoint) != 0) {
        return false;
    }
    jpeg_create_compress(&info);
    info.dest = &compression.destination.base;
    info.image_width = static_cast<JDIMENSION>(pixels.width);
    info.image_height = static_cast<JDIMENSION>(pixels.height);
    info.input_components = BytesPerPixel(pixels.layout);
    info.in_color_space = ColorSpaceOf(pixels.layout);
    // The defaults are baseline with 4:2:0 chroma and the standard Huffman tables; only the
    // quality changes, kept to baseline values.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < pixels.height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.firstRow + y * pixels.rowStepBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

bool StartDecompress(Decompression& decompression, const unsigned char* bytes, size_t size,
                     PixelLayout layout) {
    jpeg_decompress_struct& info = decompression.info;
    if (setjmp(decompression.errors.returnPoint) != 0) {
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    // With an image required, libjpeg answers OK or fails through the error manager.
    jpeg_read_header(&info, TRUE);
    info.out_color_space = ColorSpaceOf(layout);
    jpeg_start_decompress(&info);
    return true;
}

bool DecompressRows(Decompression& decompression, unsigned char* pixels, size_t rowBytes) {
    jpeg_decompress_struct& info = decompression.info;
    if (setjmp(decompression.errors.returnPoint) != 0) {
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + rowBytes * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

bool Encode(const PixelRows& pixels, int quality, std::string& bytes, std::string& error) {
    bytes.clear();
    if (pixels.firstRow == nullptr || pixels.width <= 0 || pixels.height <= 0) {
        error = "no pixels";
        return false;
    }
    bytes.resize(kFirstBufferBytes);
    Compression compression(bytes);
    if (!CompressRows(compression, pixels, quality)) {
        error = compression.errors.message;
        bytes.clear();
        return false;
    }
    return true;
}

bool Decode(const unsigned char* bytes, size_t size, PixelLayout layout, DecodedPixels& decoded,
            std::string& error) {
    decoded = DecodedPixels{};
    Decompression decompression;
    // The pixels are sized from the header, between the two steps, outside libjpeg's frames.
    if (!StartDecompress(decompression, bytes, size, layout)) {
        error = decompression.errors.message;
        return false;
    }
    const jpeg_decompress_struct& info = decompression.info;
    const size_t rowBytes = static_cast<size_t>(info.output_width) * BytesPerPixel(layout);
    // A damaged header can claim any size up to libjpeg's limit of 65500 pixels a side.
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(rowBytes * info.output_height);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the pixels";
        return false;
    }
    if (!DecompressRows(decompression, pixels.data(), rowBytes)) {
        error = decompression.errors.message;
        return false;
    }
    decoded.width = static_cast<int>(info.output_width);
    decoded.height = static_cast<int>(info.output_height);
    decoded.layout = layout;
    decoded.pixels = std::move(pixels);
    return true;
}

} // namespace qs::jpeg
