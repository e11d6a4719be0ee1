/*
 * Builds a throw-away certificate set for loopback TLS tests by writing two extension files and
 * running one openssl shell script in the given folder. Make fills the paths first, so they are
 * set even when the script fails. The server and other-host certificates are both signed by the
 * test CA, while the stranger CA stays unrelated, letting tests tell a good chain, a wrong host
 * name and an unknown issuer apart.
 */
#pragma once

// A throw-away CA and server certificates made with the openssl command line,
// for TLS endpoints on loopback.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qs::test {

struct TestCertificates {
    std::filesystem::path caCert;
    std::filesystem::path serverCert; // for 127.0.0.1, signed by the CA
    std::filesystem::path serverKey;
    std::filesystem::path otherHostCert; // for another host name, signed by the CA
    std::filesystem::path otherHostKey;
    std::filesystem::path strangerCaCert; // a CA that signed nothing of ours

    // False when openssl failed.
    bool Make(const std::filesystem::path& folder) {
        auto at = [&](const char* name) { return folder / name; };
        caCert = at("ca.pem");
        serverCert = at("server.pem");
        serverKey = at("server.key");
        otherHostCert = at("other.pem");
        otherHostKey = at("other.key");
        strangerCaCert = at("stranger.pem");
        const std::string dir = folder.string();
        std::ofstream(at("server.ext"))
            << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n";
        std::ofstream(at("other.ext"))
            << "subjectAltName=DNS:exam.other.invalid\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n";
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        // Steps are joined by &&, so the first failing openssl call stops the rest and the shell's
        // non-zero exit makes Make return false; all output is discarded.
        const std::string script =
            "cd '" + dir + "' && (" + "openssl req -x509" + key +
            "-keyout ca.key -out ca.pem -days 2 -subj '/CN=QS Test CA'" +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign && " +
            "openssl req -x509" + key +
            "-keyout stranger.key -out stranger.pem -days 2 -subj '/CN=Stranger CA'" +
            " -addext basicConstraints=critical,CA:TRUE && " + "openssl req" + key +
            "-keyout server.key -out server.csr -subj '/CN=127.0.0.1' && " +
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial" +
            " -out server.pem -days 2 -extfile server.ext && " + "openssl req" + key +
            "-keyout other.key -out other.csr -subj '/CN=exam.other.invalid' && " +
            "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial" +
            " -out other.pem -days 2 -extfile other.ext" + ") >/dev/null 2>&1";
        return std::system(script.c_str()) == 0;
    }
};

} // namespace qs::test
