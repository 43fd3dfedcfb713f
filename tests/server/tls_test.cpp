// HTTPS: the server speaks TLS with the certificate and key it is given, and refuses to start with
// files it cannot use.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "server_process.h"

namespace hv::server::testing {
namespace {

// Writes a self-signed certificate for 127.0.0.1 and its key, both PEM. False when OpenSSL fails.
bool MakeCertificate(const fs::path& certFile, const fs::path& keyFile) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr;
  if (ok) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    ok = X509_sign(cert, key, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* out = std::fopen(certFile.c_str(), "w");
    ok = out != nullptr && PEM_write_X509(out, cert) == 1;
    if (out) std::fclose(out);
  }
  if (ok) {
    FILE* out = std::fopen(keyFile.c_str(), "w");
    ok = out != nullptr && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (out) std::fclose(out);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

TEST(TlsTest, ServesTheApiOverHttps) {
  TempDir dir;
  ASSERT_TRUE(MakeCertificate(dir.path() / "cert.pem", dir.path() / "key.pem"));
  ServerProcess server(dir.path(),
                       {"--listen", "127.0.0.1:0", "--tls-cert", "cert.pem", "--tls-key", "key.pem"});
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u) << server.url();

  Client client(server.port(), /*tls=*/true);
  Reply login = client.Send("POST", "/v1/login", Json{{"custom_id", "device-a"}, {"create", true}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  Reply title = client.Send("GET", "/v1/title-data", "", login.json()["ticket"]);
  EXPECT_EQ(title.json()["data"]["Version"], "66");
  EXPECT_TRUE(title.keepAlive);
}

TEST(TlsTest, RefusesToStartWithoutUsableFiles) {
  TempDir dir;
  ASSERT_TRUE(MakeCertificate(dir.path() / "cert.pem", dir.path() / "key.pem"));
  std::ofstream(dir.path() / "broken.pem") << "not a key\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"certificate without a key", {"--tls-cert", "cert.pem"}},
      {"missing certificate", {"--tls-cert", "absent.pem", "--tls-key", "key.pem"}},
      {"broken key", {"--tls-cert", "cert.pem", "--tls-key", "broken.pem"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Output output = RunServerCommand(dir.path(), args);
    EXPECT_EQ(output.status, 1) << c.name;
    EXPECT_EQ(output.out, "") << c.name << ": it never said it was listening";
    EXPECT_NE(output.err.find("TLS"), std::string::npos) << c.name << ": " << output.err;
  }
}

}  // namespace
}  // namespace hv::server::testing
