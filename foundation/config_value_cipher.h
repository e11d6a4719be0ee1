#pragma once

#include <string>

// Turns a protected value of "config.ini" back into plain text. The value
// carries an MD5 check tied to the key constant, a 4-character salt and
// AES-256-CBC cipher text with its IV. The key constant and the 96-entry
// character table are read from [config_cipher] of "security.ini" in the
// program folder at each call; they are never logged.
class CConfigValueCipher {
public:
    // The process-wide instance; it keeps no state, any thread may call it.
    static CConfigValueCipher& Instance();

    // Plain text up to its first NUL, or an empty text on any failure (too
    // short, wrong check, bad length, non-ASCII salt, missing key material,
    // bad padding). Never logs, never throws.
    std::string Decipher(const std::string& value) const;
};
