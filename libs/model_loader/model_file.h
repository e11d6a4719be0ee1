#pragma once

#include <cstddef>
#include <memory>

// Model files: a 128-byte plain header (its text names the model's version)
// followed by an XXTEA-enciphered payload that ends with the plaintext length.

constexpr size_t kModelHeaderSize = 128;

// Reads a whole model file: the header into `header` and the payload into the
// returned buffer of `payload_length` bytes. Null for a missing file, a file of
// 128 bytes or less, or a short read.
std::unique_ptr<unsigned char[]> read_model_file(const char* path, size_t& payload_length,
                                                 unsigned char header[kModelHeaderSize]);

// Deciphers a payload with the first 16 bytes of `key` (zero bytes after its
// first zero byte). Returns the plaintext followed by one zero byte and sets
// `plaintext_length`, or null when the payload is empty, a single word, or its
// length word is out of range.
std::unique_ptr<unsigned char[]> xxtea_decrypt(const unsigned char* payload, size_t length,
                                               const char* key, size_t& plaintext_length);

// The key words of a key text, packed little-endian as the cipher reads them.
void xxtea_key_words(const char* key, unsigned int words[4]);

// The block cipher itself over n >= 2 words, in place.
void xxtea_decipher_words(unsigned int* v, size_t n, const unsigned int key[4]);
void xxtea_encipher_words(unsigned int* v, size_t n, const unsigned int key[4]);
