#include "tools/modelpack/model_pack.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "libs/model_loader/model_file.h"

namespace modelpack {

std::vector<unsigned char> pack_model(const std::vector<unsigned char>& plaintext,
                                      const std::string& header_text, const char* key) {
    std::vector<unsigned char> out(kModelHeaderSize, 0);
    std::copy_n(header_text.begin(), std::min(header_text.size(), kModelHeaderSize), out.begin());

    const size_t n = (plaintext.size() + 3) / 4 + 1;
    std::vector<unsigned int> words(n, 0u);
    for (size_t i = 0; i < plaintext.size(); i++) {
        words[i / 4] |= static_cast<unsigned int>(plaintext[i]) << (8 * (i % 4));
    }
    words[n - 1] = static_cast<unsigned int>(plaintext.size());
    unsigned int key_words[4];
    xxtea_key_words(key, key_words);
    xxtea_encipher_words(words.data(), n, key_words);
    for (unsigned int w : words) {
        for (int b = 0; b < 4; b++) {
            out.push_back(static_cast<unsigned char>(w >> (8 * b)));
        }
    }
    return out;
}

bool pack_model_file(const std::string& input, const std::string& output,
                     const std::string& header_text, const char* key, std::string& error) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        error = "cannot read " + input;
        return false;
    }
    const std::vector<unsigned char> plain{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    const std::vector<unsigned char> packed = pack_model(plain, header_text, key);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packed.data()),
              static_cast<std::streamsize>(packed.size()));
    out.close();
    if (!out) {
        error = "cannot write " + output;
        return false;
    }
    return true;
}

bool pack_model_folder(const std::string& input_dir, const std::string& output_dir,
                       const std::string& header_text, const char* key, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(output_dir, ec);
    if (ec) {
        error = "cannot create " + output_dir;
        return false;
    }
    bool any = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(input_dir, ec)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".param" && ext != ".bin")) {
            continue;
        }
        const std::string target = (fs::path(output_dir) / entry.path().filename()).string();
        if (!pack_model_file(entry.path().string(), target, header_text, key, error)) {
            return false;
        }
        any = true;
    }
    if (ec || !any) {
        error = "no model files in " + input_dir;
        return false;
    }
    return true;
}

} // namespace modelpack
