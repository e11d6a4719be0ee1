/*
 * Checks the digest helper against a fixed table of text and hex-digest pairs, then checks that
 * feeding the same bytes in pieces gives the same hex as one call on the whole text.
 */
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Md5Test, MatchesTheRfc1321TestSuite) {
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : suite) {
        EXPECT_EQ(CMd5::MD5Hex(text), digest) << text;
    }
}

// 1000 bytes in steps of 7 make 142 full pieces and a last piece of 6 (1000 − 994), so uneven
// lengths are covered. Before Final the hex string is empty. A second Final and a later Update
// leave the digest as it was. A three-byte string with a NUL in the middle hashes all three bytes.
TEST(Md5Test, PiecewiseUpdatesMatchOneShotAndNulsCount) {
    const std::string text(1000, 'q');
    CMd5 md5;
    EXPECT_EQ(md5.ToHexString(), "");
    for (size_t i = 0; i < text.size(); i += 7) {
        md5.Update(text.data() + i, std::min<size_t>(7, text.size() - i));
    }
    md5.Final();
    const std::string digest = md5.ToHexString();
    EXPECT_EQ(digest, CMd5::MD5Hex(text));
    md5.Final();
    md5.Update("more", 4);
    EXPECT_EQ(md5.ToHexString(), digest);
    EXPECT_EQ(CMd5::MD5Hex(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}

} // namespace
