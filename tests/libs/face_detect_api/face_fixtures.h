#pragma once

// Images and models for the face detector's tests and benchmark: the real
// model set and face photo are the repository's models/ folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include "libs/model_loader/encrypted_net.h"
#include "tests/support/models_folder.h"
#include "tools/modelpack/model_pack.h"

namespace qs::test {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// The model folder (models/ of the repository, or $QS_SHARED_MODELS), or empty
// when it holds no MTCNN set.
inline std::string shared_models_dir() {
    namespace fs = std::filesystem;
    const fs::path dir = ModelsFolder();
    if (fs::exists(dir / "mtcnn" / "det1.param")) {
        return fs::weakly_canonical(dir).string();
    }
    return std::string();
}

// Reads a PNG file as 8-bit gray with the usual luma weights (0.299, 0.587, 0.114).
inline bool load_png_gray(const std::string& path, GrayImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < image.pixels.size(); i++) {
        const unsigned r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
        image.pixels[i] = static_cast<unsigned char>((r * 4899 + g * 9617 + b * 1868 + 8192) >> 14);
    }
    return true;
}

inline GrayImage noise_image(int width, int height, unsigned seed) {
    GrayImage image{width, height, std::vector<unsigned char>(static_cast<size_t>(width) * height)};
    std::mt19937 rng(seed);
    for (auto& p : image.pixels) {
        p = static_cast<unsigned char>(rng() & 0xff);
    }
    return image;
}

// Enciphers the shared MTCNN set into `out_dir`, each file with header "<name> test".
inline bool pack_shared_mtcnn(const std::string& models_dir, const std::string& out_dir) {
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    for (const char* name : {"det1", "det2", "det3"}) {
        for (const char* ext : {".param", ".bin"}) {
            std::string error;
            if (!modelpack::pack_model_file(models_dir + "/mtcnn/" + name + ext,
                                            out_dir + "/" + name + ext, std::string(name) + " test",
                                            model_file_key(), error)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace qs::test
