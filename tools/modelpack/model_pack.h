#pragma once

#include <string>
#include <vector>

namespace modelpack {

// A model file: `header_text` (cut to 128 bytes, zero-padded) followed by the
// XXTEA ciphertext of the plaintext, zero-padded to whole words, and its length word.
std::vector<unsigned char> pack_model(const std::vector<unsigned char>& plaintext,
                                      const std::string& header_text, const char* key);

// Packs one file; false with `error` set when it cannot be read or written.
bool pack_model_file(const std::string& input, const std::string& output,
                     const std::string& header_text, const char* key, std::string& error);

// Packs every ".param" and ".bin" file of a folder into another folder.
bool pack_model_folder(const std::string& input_dir, const std::string& output_dir,
                       const std::string& header_text, const char* key, std::string& error);

} // namespace modelpack
