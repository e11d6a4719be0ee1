/*
 * Tests RsaSignText, which signs text with the RSA private key named by the [form_sign] key_file
 * setting in security.ini and returns a base64 signature, or empty text on failure. Each test gets
 * its own program and data folders and writes the key and the setting there. It then checks the
 * signature three ways: against the public key alone, against the openssl command line, and
 * against the signing log. Failing cases must return empty text and log a reason that names the
 * function but holds no part of the key. A successful call, or one with empty input, logs nothing.
 */
#include "foundation/rsa_sign.h"
#include "tests/support/test_paths.h"

#include "tests/support/scoped_test_folders.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Key and fixture paths are resolved against the source tree, so the installed key and its
// matching public key are read in place.
const fs::path kSourceDir = qs::test::SourceDir();
const fs::path kInstalledKey = kSourceDir / "resources/program/form_sign_key.pem";
const fs::path kPublicKey = kSourceDir / "tests/foundation/fixtures/form_sign_public.pem";

std::vector<unsigned char> DecodeBase64(const std::string& text) {
    // A buffer as long as the text is always enough, since base64 decoding never yields more bytes
    // than it has characters.
    std::vector<unsigned char> bytes(text.size());
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // A negative count means the text is not valid base64; the empty result then fails
    // verification.
    if (n < 0) {
        return {};
    }
    // EVP_DecodeBlock counts the zero bytes that stand for padding, so the trailing '=' signs are
    // counted and cut off: "QQ==" decodes to 3 bytes, minus 2 for padding, leaving 1.
    size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        ++padding;
    }
    bytes.resize(static_cast<size_t>(n) - padding);
    return bytes;
}

// Checks a signature with the public key alone, the way the platform does.
bool VerifyWithPublicKey(const fs::path& publicKeyPath, const std::string& text,
                         const std::string& signatureBase64) {
    const std::string pem = ScopedTestFolders::ReadFile(publicKeyPath);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) {
        ADD_FAILURE() << "cannot read " << publicKeyPath;
        return false;
    }
    const std::vector<unsigned char> signature = DecodeBase64(signatureBase64);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyCtx = nullptr;
    // Verification uses SHA-256 with PKCS #1 v1.5 padding, the same scheme as the openssl dgst
    // -sha256 -sign command below, so the signer must use exactly this digest and padding.
    if (EVP_DigestVerifyInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1) {
        ADD_FAILURE() << "cannot set up verification";
        return false;
    }
    // Only a result of exactly 1 counts as valid; 0 (mismatch) and negative values (errors) both
    // give false.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// Returns what the shell command wrote to standard output, read in 4096-byte chunks until end of
// file. Standard error is not captured, and a failed popen gives empty text, which callers catch
// with their size or file checks.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

// A program folder and a data folder of the test's own, with security.ini
// naming the key file the test chooses.
class RsaSignTextTest : public ::testing::Test {
protected:
    // The setting goes into [form_sign] after an [other] section that also has key_file, so a
    // reader that took the first key_file in the file would get wrong.pem and fail.
    void UseKeyFile(const std::string& setting) {
        ScopedTestFolders::WriteFile(program_ / "security.ini",
                                     "[other]\nkey_file=wrong.pem\n\n[form_sign]\n"
                                     "key_file=" +
                                         setting + "\n");
    }

    // Writes the key into the program folder and names it by its bare file name, unlike the
    // absolute path used in SignsWithLongerKeys.
    void InstallKey(const std::string& pem, const std::string& name = "key.pem") {
        ScopedTestFolders::WriteFile(program_ / name, pem);
        UseKeyFile(name);
    }

    // Everything written to the signing log so far.
    std::string SigningLog() const {
        std::string text;
        // Takes every file in the data folder's log directory whose name ends in formsign.txt,
        // whatever comes before it. A missing log folder gives empty text, which the success tests
        // require.
        if (fs::exists(data_ / "log")) {
            for (const auto& entry : fs::directory_iterator(data_ / "log")) {
                if (entry.path().filename().string().ends_with("formsign.txt")) {
                    text += ScopedTestFolders::ReadFile(entry.path());
                }
            }
        }
        return text;
    }

    // folders_ is declared first, so it is constructed before the three paths that are initialized
    // from it.
    ScopedTestFolders folders_;
    fs::path scratch_ = folders_.Root();
    fs::path program_ = folders_.Program();
    fs::path data_ = folders_.Data();
};

TEST_F(RsaSignTextTest, SignaturesVerifyWithThePublicKey) {
    InstallKey(ScopedTestFolders::ReadFile(kInstalledKey));
    // The texts cover short ASCII, a single character, multi-byte UTF-8 and 100000 bytes, so
    // signing must not depend on length or byte values.
    for (const std::string& text :
         std::vector<std::string>{"a1b2ctrue", "x", "name张三score100", std::string(100000, 'q')}) {
        const std::string signature = RsaSignText(text);
        // 172 base64 characters carry 128 bytes: 42 full 3-byte groups plus 2 bytes padded into a
        // 43rd, and 43 × 4 = 172. That is the signature size of a 1024-bit RSA key.
        ASSERT_EQ(signature.size(), 172u);
        // The signature must be one line, with no CR or LF, unlike base64 encoders that wrap their
        // output.
        EXPECT_EQ(signature.find_first_of("\r\n"), std::string::npos);
        EXPECT_TRUE(VerifyWithPublicKey(kPublicKey, text, signature));
        // Appending a space, and flipping the lowest bit of the first byte, each change the signed
        // bytes, so both must fail verification.
        EXPECT_FALSE(VerifyWithPublicKey(kPublicKey, text + " ", signature));
        std::string tampered = text;
        tampered[0] ^= 1;
        EXPECT_FALSE(VerifyWithPublicKey(kPublicKey, tampered, signature));
    }
    EXPECT_EQ(SigningLog(), "");
}

TEST_F(RsaSignTextTest, MatchesTheOpensslCommandLine) {
    InstallKey(ScopedTestFolders::ReadFile(kInstalledKey));
    const fs::path message = scratch_ / "message.txt";
    ScopedTestFolders::WriteFile(message, "courseId42typeFlag7");
    // PKCS #1 v1.5 signatures are deterministic: the tool must give the same bytes.
    const std::string expected =
        RunCommand("openssl dgst -sha256 -sign '" + kInstalledKey.string() + "' '" +
                   message.string() + "' | openssl base64 -A");
    // Asserting the length first makes a missing or failing openssl tool show up here, not as a
    // signature mismatch. The paths are single-quoted for the shell.
    ASSERT_EQ(expected.size(), 172u);
    EXPECT_EQ(RsaSignText("courseId42typeFlag7"), expected);
}

TEST_F(RsaSignTextTest, SignsWithLongerKeys) {
    const fs::path key = scratch_ / "rsa2048.pem";
    const fs::path publicKey = scratch_ / "rsa2048.pub";
    // Makes a fresh 2048-bit key and its public half with the openssl tool, with genpkey's
    // standard error discarded.
    RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" +
               key.string() + "' 2>/dev/null && openssl pkey -in '" + key.string() +
               "' -pubout -out '" + publicKey.string() + "'");
    ASSERT_TRUE(fs::exists(publicKey));
    // An absolute path in the setting is taken as it is.
    UseKeyFile(key.string());
    const std::string signature = RsaSignText("long key");
    // A 2048-bit key gives a 256-byte signature: 85 full groups plus one padded byte make 86
    // groups, and 86 × 4 = 344 characters.
    EXPECT_EQ(signature.size(), 344u);
    EXPECT_TRUE(VerifyWithPublicKey(publicKey, "long key", signature));
}

TEST_F(RsaSignTextTest, GivesEmptyTextWithoutAUsableKey) {
    const std::string realKey = ScopedTestFolders::ReadFile(kInstalledKey);
    const fs::path encrypted = scratch_ / "encrypted.pem";
    // The encrypted copy has a pass phrase the signer is never given, and the EC key is valid PEM
    // of the wrong algorithm. Both files exist and can be read, so they reach the checks made
    // after reading.
    RunCommand("openssl pkey -in '" + kInstalledKey.string() +
               "' -aes256 -passout pass:secret -out '" + encrypted.string() + "'");
    ASSERT_TRUE(fs::exists(encrypted));
    const fs::path ecKey = scratch_ / "ec.pem";
    RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" +
               ecKey.string() + "'");
    ASSERT_TRUE(fs::exists(ecKey));

    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* logged;
    };
    // Each case names the log text for the check it trips: no setting, a missing or empty file, no
    // private key that parses (a PEM cut at 400 characters, a public key, an encrypted key), or a
    // key that is not RSA.
    const std::vector<Case> cases = {
        {"no security.ini", [] {}, "no [form_sign] key_file setting"},
        {"empty setting", [&] { UseKeyFile(""); }, "no [form_sign] key_file setting"},
        {"missing file", [&] { UseKeyFile("absent.pem"); }, "key file missing or unreadable"},
        {"empty file", [&] { InstallKey(""); }, "key file missing or unreadable"},
        {"truncated key", [&] { InstallKey(realKey.substr(0, 400)); },
         "key file holds no usable private key"},
        {"public key only", [&] { InstallKey(ScopedTestFolders::ReadFile(kPublicKey)); },
         "key file holds no usable private key"},
        // An encrypted key must fail at once instead of asking for a pass
        // phrase on the terminal.
        {"encrypted key", [&] { InstallKey(ScopedTestFolders::ReadFile(encrypted)); },
         "key file holds no usable private key"},
        {"not RSA", [&] { InstallKey(ScopedTestFolders::ReadFile(ecKey)); },
         "key is not an RSA key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log and security.ini are removed before each case, so a reason or setting left by an
        // earlier case cannot satisfy a later one; the "no security.ini" case relies on this.
        fs::remove_all(data_ / "log");
        fs::remove(program_ / "security.ini");
        c.arrange();
        EXPECT_EQ(RsaSignText("a1b2ctrue"), "");
        const std::string log = SigningLog();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("RsaSignText"), std::string::npos) << log;
        // Nothing of any key reaches the log.
        EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos) << log;
        // A slice of the key file's body text must not appear either, so no copied key material is
        // in the log.
        EXPECT_EQ(log.find(realKey.substr(28, 40)), std::string::npos) << log;
    }
}

TEST_F(RsaSignTextTest, EmptyTextIsNotSigned) {
    InstallKey(ScopedTestFolders::ReadFile(kInstalledKey));
    // Empty text gives an empty signature, like a missing key, but unlike those cases it logs
    // nothing.
    EXPECT_EQ(RsaSignText(""), "");
    EXPECT_EQ(SigningLog(), "");
}

TEST_F(RsaSignTextTest, TheBuildInstallsTheKeyInTheProgramFolder) {
    const fs::path installed = qs::test::BinaryDir() / "bin";
    ASSERT_TRUE(fs::exists(installed / "security.ini"));
    // Points QSEXAM_PROGRAM_DIR at the build's bin folder, which must already hold security.ini,
    // and expects a signature from there that verifies with the fixture public key.
    setenv("QSEXAM_PROGRAM_DIR", installed.c_str(), 1);
    const std::string signature = RsaSignText("installed");
    EXPECT_TRUE(VerifyWithPublicKey(kPublicKey, "installed", signature));
}

} // namespace
