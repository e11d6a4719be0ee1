#pragma once

#include <string>

// SHA-256 of a file's bytes, as 64 lower-case hexadecimal digits. The image
// uploads take it when an image is made and check it again before a resend,
// so that a file changed on the disk meanwhile is never sent as the original.
// False (with an error text) when the file cannot be read.
bool FileSha256(const std::string& path, std::string& digest, std::string& error);
