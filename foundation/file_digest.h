#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The image uploads keep copies of their images on the candidate's disk while they wait to be
// sent again, and read them back later. What stands at such a path then is not to be trusted:
// the candidate may have put a link, a FIFO or a device in the copy's place. The two readers
// below open only what the program itself made: no link is followed, the open never blocks
// (a FIFO without a writer would hold the reading thread for good), and only a regular file
// owned by this process's user (the effective uid) and of at most maxBytes is read, from the
// very descriptor that was checked. Anything else is refused at once with an error text.

// SHA-256 of such a file's bytes, as 64 lower-case hexadecimal digits. The image uploads take
// it when an image is made and check it again before a resend, so that a file changed on the
// disk meanwhile is never sent as the original. False (with an error text) when the file
// cannot be read or is refused.
bool FileSha256(const std::string& path, size_t maxBytes, std::string& digest, std::string& error);

// The same digest of bytes already in memory: an upload reads its file once,
// checks these bytes and sends them, so nothing written to the disk after the
// check can reach the platform.
bool BytesSha256(std::string_view bytes, std::string& digest, std::string& error);

// Such a file's bytes, whole. False (with an error text) when it cannot be read or is refused.
bool ReadFileBytes(const std::string& path, size_t maxBytes, std::string& bytes,
                   std::string& error);
