#pragma once

#include <memory>
#include <string>

#include "libs/model_loader/model_file.h"
#include "platform/ncnn/net.h"

// A network whose model files are enciphered. The plaintext is only ever held
// in memory: the structure text is freed once parsed, and the weights stay in
// `model_data`, which the network refers to, until `clear`.
class EncryptedNet : public ncnn::Net {
public:
    EncryptedNet();
    ~EncryptedNet() override;

    // 0, or -1 when the file is missing, refused or not a network.
    int load_param(const char* path);
    // Plaintext bytes the network took (deciphering on), 0 (off), or -1 on failure.
    int load_model(const char* path);
    void clear() override;

    // The header text of the last weight file read: the bytes before its first
    // zero byte, at most 128.
    std::string get_model_header() const;

    unsigned char model_header[kModelHeaderSize] = {};
    std::unique_ptr<unsigned char[]> model_data;
    bool decrypt = true;
    std::string decrypt_key;
};

// The model-file key this build was configured with.
const char* model_file_key();
