/*
 * Checks CConfigValueCipher::Decipher against fixed values made outside the program, using the key
 * file that SetUp installs. Readable fixtures must come back as exactly their plaintext bytes. Bad
 * padding, a changed or lower-cased check, changed data, too little data, a salt byte above 127,
 * or missing key material must each give an empty string.
 */
#include "foundation/config_value_cipher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "foundation/md5.h"
#include "tests/foundation/cipher_fixtures.h"
#include "tests/support/scoped_test_folders.h"

namespace {

class ConfigValueCipherTest : public ::testing::Test {
protected:
    void SetUp() override {
        folders_.InstallProgramResource("security.ini");
        fixtures_ = LoadCipherFixtures();
        // Fewer than 14 fixtures means the file was not found or is incomplete. The fatal
        // assertion stops the test before at() could throw on a missing name.
        ASSERT_GE(fixtures_.size(), 14u);
    }
    std::string Decipher(const std::string& value) {
        return CConfigValueCipher::Instance().Decipher(value);
    }
    const std::string& Value(const std::string& name) { return fixtures_.at(name).value; }

    ScopedTestFolders folders_;
    std::map<std::string, CipherFixture> fixtures_;
};

TEST_F(ConfigValueCipherTest, ReadsValuesEncipheredByOpenssl) {
    const char* readable[] = {"skip_items_2_and_9", "skip_three_items", "mirror_off",
                              "mirror_on",          "input_sogou",      "input_pinyin",
                              "three_blocks",       "whole_block",      "lower_case_data"};
    for (const char* name : readable) {
        EXPECT_EQ(Decipher(Value(name)), BytesFromHex(fixtures_.at(name).plainHex)) << name;
    }
    // Plaintext holding multi-byte characters must come back unchanged.
    EXPECT_EQ(Decipher(Value("input_pinyin")), "微软拼音");
    EXPECT_EQ(Decipher(Value("nul_inside")), "ab");
}

TEST_F(ConfigValueCipherTest, BadPaddingGivesNothingNotTheFirstBlock) {
    EXPECT_EQ(Decipher(Value("bad_padding_zero")), "");
    EXPECT_EQ(Decipher(Value("bad_padding_mixed")), "");
}

TEST_F(ConfigValueCipherTest, RefusesWrongCheckShortAndEmptyData) {
    const std::string good = Value("mirror_on");
    ASSERT_EQ(Decipher(good), "on");
    std::string wrongCheck = good;
    // The last 32 characters are the check, and flipping its final digit must be refused.
    wrongCheck.back() = wrongCheck.back() == '0' ? '1' : '0';
    EXPECT_EQ(Decipher(wrongCheck), "");
    std::string lowerCheck = good;
    // Lower-casing the check must also be refused, so the check has to match exactly as upper-case
    // hex.
    for (size_t i = lowerCheck.size() - 32; i < lowerCheck.size(); ++i) {
        lowerCheck[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerCheck[i])));
    }
    ASSERT_NE(lowerCheck, good);
    EXPECT_EQ(Decipher(lowerCheck), "");
    std::string changedData = good;
    // Changing the first data character must break the check.
    changedData[0] = changedData[0] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Decipher(changedData), "");
    EXPECT_EQ(Decipher(""), "");
    // A check on its own, or a check with one character before it, holds too little data to
    // decipher.
    EXPECT_EQ(Decipher(good.substr(good.size() - 32)), "");
    EXPECT_EQ(Decipher("X" + good.substr(good.size() - 32)), "");
    EXPECT_EQ(Decipher(Value("half_block")), "");
    EXPECT_EQ(Decipher(Value("iv_only")), "");
}

TEST_F(ConfigValueCipherTest, RefusesNonAsciiSaltAndMissingKeyMaterial) {
    // A correctly signed value whose salt holds a byte above 127.
    std::ifstream ini(folders_.Program() / "security.ini");
    std::string line, keyConstant;
    while (std::getline(ini, line)) {
        if (line.rfind("key=", 0) == 0)
            keyConstant = line.substr(4);
    }
    // The bytes above 127 go in just before the last two data characters. The check is then made
    // like a real one: the upper-case MD5 hex of everything before it plus the key line's value.
    const std::string data = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
    std::string rest =
        data.substr(0, data.size() - 2) + "ab\xC3\xA9" + data.substr(data.size() - 2);
    std::string check = CMd5::MD5Hex(rest + keyConstant);
    for (char& c : check)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Decipher(rest + check), "");

    const std::string good = Value("mirror_on");
    // A key file with a short key and table must make the value undecipherable, and so must having
    // no key file at all.
    folders_.WriteProgramFile("security.ini", "[config_cipher]\nkey=short\ntable=00\n");
    EXPECT_EQ(Decipher(good), "");
    std::filesystem::remove(folders_.Program() / "security.ini");
    EXPECT_EQ(Decipher(good), "");
}

} // namespace
