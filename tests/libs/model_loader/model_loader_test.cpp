// The model-file reader, the decipher and the enciphered network, with files
// packed by the model packer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "libs/model_loader/encrypted_net.h"
#include "tests/support/test_paths.h"
#include "libs/model_loader/model_file.h"
#include "tests/platform/ncnn/net_builder.h"
#include "tools/modelpack/model_pack.h"

namespace {

namespace fs = std::filesystem;
using qs::test::make_mat;
using qs::test::one_layer_param;
using qs::test::values_of;
using qs::test::WeightWriter;

// Copies the characters of `s` byte for byte, so structure text and plain files can go to the
// packer or straight to disk.
std::vector<unsigned char> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// Each test gets its own scratch folder under gtest's temporary folder, named by process id and
// test name, so parallel runs and neighbouring tests never see each other's files; SetUp clears
// any leftovers before creating it, and TearDown removes it.
class ModelFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("model_loader_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `bytes` as they stand to `name` inside the scratch folder and returns the full path,
    // which tests hand to the loader or keep in a case table.
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A model file whose payload is `words` enciphered as they stand, so tests
    // choose the length word themselves.
    std::string write_words(const std::string& name, std::vector<unsigned int> words,
                            size_t payload_length = 0) {
        // The key text becomes four key words, and the words are enciphered in place, so from here
        // on the vector (taken by value) holds ciphertext.
        unsigned int key[4];
        xxtea_key_words(model_file_key(), key);
        xxtea_encipher_words(words.data(), words.size(), key);
        // The header is filler bytes with a zero at index 5; only the payload after it matters to
        // these tests.
        std::vector<unsigned char> bytes(kModelHeaderSize, 'h');
        bytes[5] = 0;
        // Each word goes out least significant byte first, four bytes per word, so four words give
        // a 16-byte payload.
        for (unsigned int w : words) {
            for (int b = 0; b < 4; b++) {
                bytes.push_back(static_cast<unsigned char>(w >> (8 * b)));
            }
        }
        // A nonzero `payload_length` cuts the payload short, or pads it with zeros, to exactly
        // that many bytes; zero keeps every enciphered byte.
        if (payload_length) {
            bytes.resize(kModelHeaderSize + payload_length);
        }
        return write(name, bytes);
    }

    fs::path dir_;
};

// 11 words are 44 bytes: the 43 characters of the expected sentence plus the zero that ends it,
// which lets EXPECT_STREQ read the deciphered words as a C string.
TEST(Xxtea, DeciphersAPublishedVector) {
    unsigned int v[] = {0x9d204ce7, 0xc03677f6, 0x320f0555, 0x499c703c, 0x8b8af399, 0x061b6314,
                        0x7d410085, 0xe65b712c, 0xb7d23609, 0x0270cd59, 0xa23dc8d1};
    unsigned int key[4];
    xxtea_key_words("0123456789ABCDEF", key);
    xxtea_decipher_words(v, 11, key);
    EXPECT_STREQ(reinterpret_cast<const char*>(v), "All work and no play makes Jack a dull boy.");
}

// The key text is read only up to its first zero byte, padded with zeros to 16 bytes and packed
// four bytes per word, lowest byte first, so "abc" gives a[0] = 0x00636261 and a[1] = 0. A
// 20-character text keeps its first 16, so a[3] holds "CDEF", 0x46454443.
TEST(Xxtea, KeyIsCutAtItsFirstZeroByteAndPadded) {
    unsigned int a[4], b[4];
    xxtea_key_words("abc", a);
    xxtea_key_words("abc\0zzzzzzzzzzzz", b);
    EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
    EXPECT_EQ(a[0], 0x00636261u);
    EXPECT_EQ(a[1], 0u);
    xxtea_key_words("0123456789ABCDEFGHIJ", a);
    EXPECT_EQ(a[3], 0x46454443u);
}

// Lengths around the four-byte word size (1, 3, 4, 5, 8, 9) and two larger ones that are not all
// multiples of four check three things: the decipher reports the packed length exactly, it adds
// one zero byte after the text, and the same bytes under another key text come back null at every
// length.
TEST(Xxtea, PackedPlaintextRoundTrips) {
    std::mt19937 rng(42);
    for (size_t length : {1u, 3u, 4u, 5u, 8u, 9u, 1000u, 4099u}) {
        std::vector<unsigned char> plain(length);
        for (auto& b : plain) {
            b = static_cast<unsigned char>(rng());
        }
        const std::vector<unsigned char> file =
            modelpack::pack_model(plain, "v1", model_file_key());
        size_t m = 0;
        const auto out = xxtea_decrypt(file.data() + kModelHeaderSize,
                                       file.size() - kModelHeaderSize, model_file_key(), m);
        ASSERT_NE(out, nullptr) << length;
        ASSERT_EQ(m, length);
        EXPECT_EQ(memcmp(out.get(), plain.data(), length), 0);
        EXPECT_EQ(out[m], 0);
        EXPECT_EQ(xxtea_decrypt(file.data() + kModelHeaderSize, file.size() - kModelHeaderSize,
                                "another key text", m),
                  nullptr)
            << length;
    }
}

// Each case is read twice. First it goes through read_model_file and xxtea_decrypt to see whether
// the payload passes. Then it goes through both EncryptedNet loaders, with stderr captured to tell
// a decipher refusal (its message) from a refusal before deciphering (no output).
TEST_F(ModelFileTest, EdgeCasesOfTheFileLayout) {
    struct Case {
        const char* label;
        std::string path;
        bool param_refused_by_decipher;
        bool accepted;
    };
    std::vector<unsigned char> exactly_header(kModelHeaderSize, 'x');
    // With four payload words the payload holds 16 bytes; the last word is the length word, which
    // leaves 12 bytes of text.
    const int n = 4; // payload words
    std::vector<Case> cases = {
        {"missing file", (dir_ / "absent").string(), false, false},
        {"empty file", write("empty", {}), false, false},
        {"header only", write("header_only", exactly_header), false, false},
    };
    // One to four payload bytes, each of value 1, reach the decipher and are refused there.
    for (size_t extra = 1; extra <= 4; extra++) {
        std::vector<unsigned char> one_word = exactly_header;
        one_word.resize(kModelHeaderSize + extra, 1);
        cases.push_back(
            {"one payload word", write("word" + std::to_string(extra), one_word), true, false});
    }
    // Length 8 fits in two words and length 13 exceeds the 12 text bytes, so both are refused;
    // lengths 9 and 12 pass and decipher to twelve spaces.
    cases.push_back({"length word 4n-8", write_words("m8", {1, 2, 3, 4 * n - 8}), true, false});
    cases.push_back({"length word 4n-3", write_words("m3", {1, 2, 3, 4 * n - 3}), true, false});
    cases.push_back({"length word 4n-7",
                     write_words("m7", {0x20202020, 0x20202020, 0x20202020, 4 * n - 7}), false,
                     true});
    cases.push_back({"length word 4n-4",
                     write_words("m4", {0x20202020, 0x20202020, 0x20202020, 4 * n - 4}), false,
                     true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        size_t length = 0;
        unsigned char header[kModelHeaderSize];
        const auto payload = read_model_file(c.path.c_str(), length, header);
        size_t m = 0;
        const bool accepted =
            payload && xxtea_decrypt(payload.get(), length, model_file_key(), m) != nullptr;
        EXPECT_EQ(accepted, c.accepted);

        EncryptedNet net;
        testing::internal::CaptureStderr();
        const int param = net.load_param(c.path.c_str());
        const std::string param_err = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        const int model = net.load_model(c.path.c_str());
        const std::string model_err = testing::internal::GetCapturedStderr();
        // A payload that passes the length check is blank text: not a network either.
        EXPECT_EQ(param, -1);
        EXPECT_EQ(model, -1);
        // Only refusals are pinned to an exact message, and the two loaders spell it with
        // different capitals; accepted payloads fail later as a network, and their output is not
        // checked.
        if (c.param_refused_by_decipher) {
            EXPECT_EQ(param_err, "Decrypt model file failed!\n");
            EXPECT_EQ(model_err, "decrypt model file failed!\n");
        } else if (!c.accepted) {
            EXPECT_EQ(param_err, "");
            EXPECT_EQ(model_err, "");
        }
    }
}

TEST_F(ModelFileTest, PartialLastWordIsZeroFilled) {
    // Find a three-word ciphertext whose last two bytes are zero; dropping them
    // from the file must decipher to the same plaintext.
    unsigned int key[4];
    xxtea_key_words(model_file_key(), key);
    std::mt19937 rng(5);
    std::vector<unsigned int> words;
    std::vector<unsigned int> plain;
    // Each attempt keeps the length word 8 and draws two random words. The top 16 bits of the
    // third ciphertext word are zero about once in 65536 tries, so two million attempts find one
    // with near certainty, and the assertion below stops the test if none turned up.
    for (int attempt = 0; attempt < 2000000; attempt++) {
        plain = {static_cast<unsigned int>(rng()), static_cast<unsigned int>(rng()), 8};
        words = plain;
        xxtea_encipher_words(words.data(), 3, key);
        if ((words[2] >> 16) == 0) {
            break;
        }
    }
    ASSERT_EQ(words[2] >> 16, 0u);
    std::vector<unsigned char> payload;
    for (unsigned int w : words) {
        for (int b = 0; b < 4; b++) {
            payload.push_back(static_cast<unsigned char>(w >> (8 * b)));
        }
    }
    size_t m = 0;
    // Passing 10 of the 12 bytes drops the last word's two high bytes, which are its last two in
    // the file since words are stored lowest byte first. The decipher fills them with zeros, which
    // rebuilds the exact ciphertext, so the plaintext comes back with length 8.
    const auto out = xxtea_decrypt(payload.data(), 10, model_file_key(), m);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(m, 8u);
    EXPECT_EQ(memcmp(out.get(), plain.data(), 8), 0);
}

TEST_F(ModelFileTest, HeaderTextAndItsLifetime) {
    // The header text comes only from weight files and survives a later failed load.
    EncryptedNet net;
    EXPECT_EQ(net.get_model_header(), "");

    std::vector<unsigned char> full = modelpack::pack_model(bytes_of("x"), "", model_file_key());
    // Overwrites the whole header with 'A' so no zero byte ends it; the header text then comes
    // back whole, all 128 characters.
    std::fill_n(full.begin(), kModelHeaderSize, 'A');
    const std::string full_path = write("full_header.bin", full);
    testing::internal::CaptureStderr();
    net.load_model(full_path.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(net.get_model_header(), std::string(128, 'A'));

    // A weight file the decipher refuses still leaves its header.
    std::vector<unsigned char> refused(kModelHeaderSize + 2, 0);
    memcpy(refused.data(), "det9 v2", 7);
    const std::string refused_path = write("refused.bin", refused);
    testing::internal::CaptureStderr();
    EXPECT_EQ(net.load_model(refused_path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "decrypt model file failed!\n");
    EXPECT_EQ(net.get_model_header(), "det9 v2");
}

TEST_F(ModelFileTest, LoadsAnEncipheredNetworkAndRunsIt) {
    WeightWriter weights;
    // One weight of 2, then one bias of 1, for the 1x1 convolution with one output and a bias
    // ("0=1 1=1 5=1 6=1"), so input 3 below gives 2 × 3 + 1 = 7.
    weights.tagged({2.f}).raw({1.f});
    const std::string param = one_layer_param("Convolution c 1 1 data out 0=1 1=1 5=1 6=1");
    const std::string param_path =
        write("net.param", modelpack::pack_model(bytes_of(param), "P1", model_file_key()));
    const std::string bin_path =
        write("net.bin", modelpack::pack_model(weights.bytes, "weights v7", model_file_key()));

    EncryptedNet net;
    ASSERT_EQ(net.load_param(param_path.c_str()), 0);
    EXPECT_EQ(net.get_model_header(), ""); // only weight files set it
    // load_model returns the number of weight bytes it consumed, here the whole plain weight
    // payload.
    ASSERT_EQ(net.load_model(bin_path.c_str()), static_cast<int>(weights.bytes.size()));
    EXPECT_EQ(net.get_model_header(), "weights v7");
    ASSERT_NE(net.model_data, nullptr);

    ncnn::Extractor ex = net.create_extractor();
    ex.input("data", make_mat(1, 1, 1, {3}));
    ncnn::Mat out;
    ASSERT_EQ(ex.extract("out", out), 0);
    EXPECT_FLOAT_EQ(values_of(out)[0], 7.f);

    // clear drops the layers and the deciphered weight buffer but keeps the last header text.
    net.clear();
    EXPECT_EQ(net.model_data, nullptr);
    EXPECT_TRUE(net.layers().empty());
    EXPECT_EQ(net.get_model_header(), "weights v7");
}

TEST_F(ModelFileTest, StructureUnderAnotherKeyIsRefused) {
    const std::string param = one_layer_param("ReLU r 1 1 data out");
    // Packed under a different key text, the structure fails to decipher and leaves no layers
    // behind.
    const std::string path =
        write("other.param", modelpack::pack_model(bytes_of(param), "", "not the model key"));
    EncryptedNet net;
    testing::internal::CaptureStderr();
    EXPECT_EQ(net.load_param(path.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(net.layers().empty());
}

TEST_F(ModelFileTest, PlainFilesWhenDecipheringIsOff) {
    const std::string param = one_layer_param("ReLU r 1 1 data out");
    const std::string path = write("plain.param", bytes_of(param));
    EncryptedNet net;
    // With deciphering off, the structure file is read as plain text; the missing weight file then
    // fails at opening, with an fopen message in place of the decipher one.
    net.decrypt = false;
    EXPECT_EQ(net.load_param(path.c_str()), 0);
    testing::internal::CaptureStderr();
    const std::string absent = (dir_ / "absent.bin").string();
    EXPECT_EQ(net.load_model(absent.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fopen " + absent + " failed\n");
}

TEST_F(ModelFileTest, PackerProgramWritesLoadableFiles) {
    const std::string plain_dir = (dir_ / "plain").string();
    const std::string packed_dir = (dir_ / "packed").string();
    fs::create_directories(plain_dir);
    WeightWriter weights;
    weights.tagged({2.f}).raw({1.f});
    write("plain/net.param",
          bytes_of(one_layer_param("Convolution c 1 1 data out 0=1 1=1 5=1 6=1")));
    write("plain/net.bin", weights.bytes);
    // Runs the built packer as a separate program. Paths are quoted for the shell, and --dir packs
    // every file of the plain folder under the header text "packed 1".
    const std::string tool = qs::test::BinaryDir().string() + "/bin/modelpack";
    const std::string command =
        tool + " --dir --header 'packed 1' '" + plain_dir + "' '" + packed_dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    EncryptedNet net;
    ASSERT_EQ(net.load_param((packed_dir + "/net.param").c_str()), 0);
    ASSERT_EQ(net.load_model((packed_dir + "/net.bin").c_str()),
              static_cast<int>(weights.bytes.size()));
    EXPECT_EQ(net.get_model_header(), "packed 1");
    // A single argument is a usage error and must give a nonzero exit status.
    EXPECT_NE(std::system((tool + " only-one-argument 2>/dev/null").c_str()), 0);
    // Asked for help, it helps and succeeds; the usage goes to standard output.
    const std::string help = (dir_ / "help.txt").string();
    EXPECT_EQ(std::system((tool + " --help >'" + help + "'").c_str()), 0);
    std::ifstream in(help);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind from position 0 checks that the output starts with the usage line.
    EXPECT_EQ(text.rfind("usage: modelpack", 0), 0u) << text;
}

} // namespace

namespace {

// The name of the chain's blob number `i` ("b1", "b2", …).
std::string chain_blob(int i) {
    std::string name(1, 'b');
    name += std::to_string(i);
    return name;
}

// Structure text of a network whose two-channel input "data" passes through
// `depth` layers that each add one; the last blob is "out".
std::string add_one_chain_param(int depth) {
    // "7767517" opens ncnn structure text. The next line counts layers and blobs, both depth + 1:
    // one Input plus depth Scale layers, and "data" plus one output blob per Scale layer.
    std::string text = "7767517\n";
    text += std::to_string(depth + 1) + " " + std::to_string(depth + 1) + "\nInput data 0 1 data\n";
    for (int i = 1; i <= depth; i++) {
        const std::string bottom = i == 1 ? "data" : chain_blob(i - 1);
        const std::string top = i == depth ? "out" : chain_blob(i);
        // Each Scale layer has two channels of scales ("0=2") and a bias ("1=1"), and takes the
        // previous layer's blob as its bottom.
        text += "Scale s";
        text += std::to_string(i) + " 1 1 " + bottom + " " + top + " 0=2 1=1\n";
    }
    return text;
}

// Per layer, two scales of 1 then two biases of 1, stored without a tag, so each Scale layer
// computes x × 1 + 1.
WeightWriter add_one_chain_weights(int depth) {
    WeightWriter w;
    for (int i = 0; i < depth; i++) {
        w.raw({1.f, 1.f}).raw({1.f, 1.f});
    }
    return w;
}

} // namespace

// Enciphered files that pass the loader and then ask the forward pass for the
// impossible: a damaged or hostile installation must give a result code.
TEST_F(ModelFileTest, HostileNetworksFailCleanlyOrRun) {
    struct Case {
        const char* label;
        std::string param;
        WeightWriter weights;
        int expected_extract;
        float expected_value;
    };
    // Inputs are all -8, so a chain of depth d ends at d - 8: 3 layers give -5 and 60000 give
    // 59992. The reshape cases must end with extract returning -100 instead of allocating.
    const Case cases[] = {
        // Three sizes whose product overflows even 64 bits.
        {"reshape to INT_MAX cubed",
         one_layer_param("Reshape rs 1 1 data out 0=2147483647 1=2147483647 2=2147483647"),
         {},
         -100,
         0.f},
        {"reshape to INT_MAX squared",
         one_layer_param("Reshape rs 1 1 data out 0=2147483647 1=2147483647"),
         {},
         -100,
         0.f},
        {"reshape with INT_MAX and an inferred size",
         one_layer_param("Reshape rs 1 1 data out 0=2147483647 1=-1 2=2147483647"),
         {},
         -100,
         0.f},
        // A chain deeper than a call stack holds with one frame per layer; the
        // output counts the layers that ran.
        {"chain of 60000 layers", add_one_chain_param(60000), add_one_chain_weights(60000), 0,
         59992.f},
        {"chain of 3 layers", add_one_chain_param(3), add_one_chain_weights(3), 0, -5.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path =
            write("hostile.param", modelpack::pack_model(bytes_of(c.param), "", model_file_key()));
        // A weight file holds at least one word, even for layers without weights.
        WeightWriter weights = c.weights;
        // Appends a zero word so that networks without weights still get a non-empty weight
        // payload.
        weights.word(0);
        const std::string bin =
            write("hostile.bin", modelpack::pack_model(weights.bytes, "w", model_file_key()));
        EncryptedNet net;
        ASSERT_EQ(net.load_param(path.c_str()), 0);
        ASSERT_GE(net.load_model(bin.c_str()), 0);
        ncnn::Extractor ex = net.create_extractor();
        ex.input("data", make_mat(2, 2, 2, {-8, -8, -8, -8, -8, -8, -8, -8}));
        ncnn::Mat out;
        ASSERT_EQ(ex.extract("out", out), c.expected_extract);
        if (c.expected_extract == 0) {
            ASSERT_FALSE(out.empty());
            EXPECT_FLOAT_EQ(values_of(out)[0], c.expected_value);
        }
    }
}
