#pragma once

// How the platform checks a signed form: the Base64 signature must be RSA (PKCS #1 v1.5) over the
// SHA-256 digest of the data's bytes, made by the private half of the key in `key_pem_file` (a
// public key, or a private key whose public half is used).

#include <string>

namespace platform_sim {

// False for a wrong or malformed signature, and for a key file that cannot be read.
bool VerifyFormSignature(const std::string& key_pem_file, const std::string& data,
                         const std::string& signature_base64);

} // namespace platform_sim
