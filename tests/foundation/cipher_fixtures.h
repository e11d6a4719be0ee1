/*
 * Loads named cipher fixtures from a tab-separated text file under the source tree and turns their
 * hex plaintext into bytes, so cipher tests can compare against values made outside this program.
 */
#pragma once

#include "tests/support/test_paths.h"
#include <fstream>
#include <map>
#include <sstream>
#include <string>

// Values made by tests/foundation/fixtures/make_cipher_fixtures.sh with the
// openssl command line and the shipped security.ini, by name.
struct CipherFixture {
    std::string plainHex;
    std::string value;
};

inline std::map<std::string, CipherFixture> LoadCipherFixtures() {
    std::ifstream in(qs::test::SourceDir().string() +
                     "/tests/foundation/fixtures/cipher_values.txt");
    std::map<std::string, CipherFixture> fixtures;
    std::string line;
    // Each line holds a name, the hex plaintext and the enciphered value, separated by tabs. A
    // missing field is left empty, and a repeated name keeps its last line.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        CipherFixture fixture;
        std::getline(fields, name, '\t');
        std::getline(fields, fixture.plainHex, '\t');
        std::getline(fields, fixture.value, '\t');
        fixtures[name] = fixture;
    }
    return fixtures;
}

inline std::string BytesFromHex(const std::string& hex) {
    std::string bytes;
    // Reads two hex digits at a time; an odd trailing digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}
