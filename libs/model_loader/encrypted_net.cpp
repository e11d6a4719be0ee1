/*
 * Loads an ncnn network from enciphered model files. Each load reads the plain header and the
 * payload with read_model_file, deciphers the payload with the key taken at construction, and
 * passes the plaintext to ncnn. The structure text is parsed from memory and freed on return. The
 * weight plaintext is kept in model_data because the layers refer to it, and it is freed only
 * after ncnn::Net::clear. With decrypt off, both loads go straight to ncnn by path.
 */
#include "libs/model_loader/encrypted_net.h"

#include <cstdio>
#include <cstring>

#include "model_key.h"

const char* model_file_key() {
    // Built once and kept for the life of the process, so the returned pointer stays valid after
    // each call.
    static const std::string key(reinterpret_cast<const char*>(kModelKeyBytes),
                                 sizeof(kModelKeyBytes) - 1);
    return key.c_str();
}

EncryptedNet::EncryptedNet() : decrypt_key(model_file_key()) {}

EncryptedNet::~EncryptedNet() {
    // The layers refer to model_data; drop them first.
    ncnn::Net::clear();
}

int EncryptedNet::load_param(const char* path) {
    if (!decrypt) {
        return ncnn::Net::load_param(path);
    }
    size_t payload_length = 0;
    // A local header, so model_header only ever holds the header of the weight file.
    unsigned char header[kModelHeaderSize];
    std::unique_ptr<unsigned char[]> payload = read_model_file(path, payload_length, header);
    if (!payload) {
        return -1;
    }
    size_t plain_length = 0;
    std::unique_ptr<unsigned char[]> plain =
        xxtea_decrypt(payload.get(), payload_length, decrypt_key.c_str(), plain_length);
    if (!plain) {
        fprintf(stderr, "Decrypt model file failed!\n");
        return -1;
    }
    // xxtea_decrypt ends the plaintext with a zero byte, so it can be parsed as text here.
    return load_param_mem(reinterpret_cast<const char*>(plain.get()));
}

int EncryptedNet::load_model(const char* path) {
    if (!decrypt) {
        return ncnn::Net::load_model(path);
    }
    size_t payload_length = 0;
    std::unique_ptr<unsigned char[]> payload = read_model_file(path, payload_length, model_header);
    if (!payload) {
        return -1;
    }
    size_t plain_length = 0;
    std::unique_ptr<unsigned char[]> plain =
        xxtea_decrypt(payload.get(), payload_length, decrypt_key.c_str(), plain_length);
    if (!plain) {
        fprintf(stderr, "decrypt model file failed!\n");
        return -1;
    }
    // Weights of an earlier load may still be referred to by the layers until
    // they are replaced; the new buffer takes over only once they are.
    std::unique_ptr<unsigned char[]> previous = std::move(model_data);
    model_data = std::move(plain);
    // plain_length leaves out the trailing zero byte, so ncnn sees only the weight bytes.
    const int consumed = ncnn::Net::load_model(model_data.get(), plain_length);
    // The old buffer is freed only now, after the new weights have replaced every reference to it.
    previous.reset();
    return consumed;
}

void EncryptedNet::clear() {
    // Layers go first so that nothing still refers to model_data when it is freed.
    ncnn::Net::clear();
    model_data.reset();
}

std::string EncryptedNet::get_model_header() const {
    // The text runs to the first zero byte; without one, all 128 bytes are used.
    const void* end = memchr(model_header, 0, kModelHeaderSize);
    const size_t length =
        end ? static_cast<size_t>(static_cast<const unsigned char*>(end) - model_header)
            : kModelHeaderSize;
    return std::string(reinterpret_cast<const char*>(model_header), length);
}
