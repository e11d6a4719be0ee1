/*
 * Builds zip packages with minizip's writer and checks what the simulator records for them. It
 * also checks that the update service serves each reply variant. MakeZip writes the entries to a
 * temporary file and returns the file's bytes. The log test posts one real package and one that
 * only starts like a zip, then reads the entries the simulator unpacked from each file part. The
 * update test switches the UpdateInfo reply through every variant by name and checks text that
 * must and must not appear.
 */
#include "tools/platform_sim/platform_sim.h"
#include "tools/platform_sim/update_info_replies.h"
#include "tools/platform_sim/zip_listing.h"

#include <httplib.h>
#include <minizip/zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using platform_sim::Endpoint;
using platform_sim::PlatformSim;
using platform_sim::UpdateInfoVariant;

// A zip made with minizip's writer, as the client makes its log package.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qs-sim-zip-XXXXXX").string();
    // mkstemp rewrites the XXXXXX in place, so pattern then holds the real file name. The
    // descriptor is closed at once because minizip opens the file by path.
    int fd = mkstemp(pattern.data());
    close(fd);
    zipFile zip = zipOpen64(pattern.c_str(), APPEND_STATUS_CREATE);
    for (const auto& [name, content] : entries) {
        zip_fileinfo info{};
        // The final 1 asks for zip64 headers on each entry, and Z_DEFLATED compresses it.
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 1);
        zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zip);
    }
    // zipClose writes the central directory, so the bytes must be read only after it.
    zipClose(zip, nullptr);
    std::ifstream in(pattern, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(pattern);
    return bytes;
}

TEST(PlatformSimLogServiceTest, UnpacksTheReceivedPackage) {
    PlatformSim sim;
    ASSERT_TRUE(sim.Start());
    httplib::Client client("127.0.0.1", sim.Port());
    // An entry of 200000 bytes checks that a large entry comes back whole, not only small ones.
    const std::string large(200000, 'x');
    // The directory entry "log/" has no content but still counts, so three entries are expected.
    const std::string zip = MakeZip(
        {{"log/", ""}, {"log/20240131_logc.txt", "line one\r\n"}, {"log/20240131_big.txt", large}});
    httplib::MultipartFormDataItems package = {
        {"file", zip, "20240131093005_50001_127.0.0.1_exam.zip", "application/octet-stream"},
        {"enc", "sig", "", ""},
    };
    ASSERT_TRUE(client.Post("/qsdatas/api/examlog/upload", package));
    // A file part that is no zip is still answered; it just has no entries.
    httplib::MultipartFormDataItems broken = {
        {"file", "PK\x03\x04 but nothing more", "broken.zip", "application/octet-stream"},
        {"enc", "sig", "", ""},
    };
    ASSERT_TRUE(client.Post("/qsdatas/api/examlog/upload", broken));

    auto requests = sim.Requests(Endpoint::LogUpload);
    ASSERT_EQ(requests.size(), 2u);
    // Part returns a null pointer when no part has that name.
    const auto* file = requests[0].Part("file");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->zip_entries.has_value());
    ASSERT_EQ(file->zip_entries->size(), 3u);
    EXPECT_EQ((*file->zip_entries)[0].name, "log/");
    EXPECT_EQ((*file->zip_entries)[1].name, "log/20240131_logc.txt");
    EXPECT_EQ((*file->zip_entries)[1].content, "line one\r\n");
    EXPECT_EQ((*file->zip_entries)[2].content, large);
    // zip_entries stays empty for a part that is not a file. The same holds for the broken
    // package, which is still answered with 200.
    EXPECT_FALSE(requests[0].Part("enc")->zip_entries.has_value());
    EXPECT_FALSE(requests[1].Part("file")->zip_entries.has_value());
    EXPECT_EQ(requests[1].status, 200);
}

TEST(PlatformSimUpdateServiceTest, ServesEachReplyVariant) {
    PlatformSim sim;
    ASSERT_TRUE(sim.Start());
    httplib::Client client("127.0.0.1", sim.Port());
    struct Case {
        const char* name;
        int status;
        const char* present;
        const char* absent;
    };
    // Each variant name is paired with its expected status, one text the body must contain, and
    // one text it must not contain.
    const Case cases[] = {
        {"full", 200, R"("downNum":3,"version":"4.2.1.0")", R"("result":0)"},
        {"result0", 200, R"("result":0)", R"("result":1)"},
        {"noapkinfo", 200, R"("msg":{})", "apkInfo"},
        {"notjson", 200, "<html>", "{"},
        {"notfound", 404, "Not Found", "result"},
        {"minimal", 200, R"({"apkInfo":{"version":"4.2.1.0","message":)", "downloadurl"},
    };
    for (const auto& c : cases) {
        // The name must map to a variant and back to the same name.
        auto variant = platform_sim::UpdateInfoVariantFromName(c.name);
        ASSERT_TRUE(variant) << c.name;
        EXPECT_STREQ(platform_sim::UpdateInfoVariantName(*variant), c.name);
        sim.SetReply(Endpoint::UpdateInfo, platform_sim::UpdateInfoReply(*variant, sim.BaseUrl()));
        auto reply = client.Get("/apis/apk/apkInfos.jspx?apkid=QuillSenExamClientPc");
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_NE(reply->body.find(c.present), std::string::npos) << c.name << ": " << reply->body;
        EXPECT_EQ(reply->body.find(c.absent), std::string::npos) << c.name << ": " << reply->body;
    }
    // An unknown name gives no variant.
    EXPECT_FALSE(platform_sim::UpdateInfoVariantFromName("newest"));
}

} // namespace
