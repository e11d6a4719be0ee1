#pragma once

#include <string>
#include <string_view>

// SHA-256 of a file's bytes, as 64 lower-case hexadecimal digits. The image
// uploads take it when an image is made and check it again before a resend,
// so that a file changed on the disk meanwhile is never sent as the original.
// False (with an error text) when the file cannot be read.
bool FileSha256(const std::string& path, std::string& digest, std::string& error);

// The same digest of bytes already in memory: an upload reads its file once,
// checks these bytes and sends them, so nothing written to the disk after the
// check can reach the platform.
bool BytesSha256(std::string_view bytes, std::string& digest, std::string& error);

// The whole file's bytes. False (with an error text) when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error);
