#pragma once

#include <string>

// Signs a form text for the exam platform: RSA with PKCS #1 v1.5 padding over
// the SHA-256 digest of the text's bytes, written in standard Base64 on one
// line (172 characters for the 1024-bit key). The private key is the PEM file
// named by [form_sign] key_file of "security.ini" in the program folder (a
// relative name is taken from the program folder), read at every call.
//
// An empty text or any failure gives an empty result; a missing, unreadable or
// unusable key also writes a line to "formsign.txt" that names the file and
// the reason, never the key. Any thread may call it.
std::string RsaSignText(const std::string& text);
