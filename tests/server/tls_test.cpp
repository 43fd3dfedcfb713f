// HTTPS: the server speaks TLS with the certificate and key it is given, and refuses to start with
// files it cannot use.
#include <gtest/gtest.h>

#include <string>

#include "server_process.h"
#include "test_certificate.h"

namespace hv::server::testing {
namespace {

using hv::testing::MakeCertificate;

TEST(TlsTest, ServesTheApiOverHttps) {
  TempDir dir;
  ASSERT_TRUE(MakeCertificate(dir.path() / "cert.pem", dir.path() / "key.pem"));
  // The certificate names carry no folder though the files lie in dir, so the test relies on the
  // server resolving them there.
  ServerProcess server(dir.path(),
                       {"--listen", "127.0.0.1:0", "--tls-cert", "cert.pem", "--tls-key", "key.pem"});
  ASSERT_NE(server.port(), 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // for the scheme.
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
  // The temporary stream closes at the end of this statement, so the text is written out before a
  // server reads it.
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
    // Each case adds its arguments to the same listen address, so only the TLS files differ
    // between runs.
    Output output = RunServerCommand(dir.path(), args);
    EXPECT_EQ(output.status, 1) << c.name;
    EXPECT_EQ(output.out, "") << c.name << ": it never said it was listening";
    // Status 1 alone could come from another startup failure; the word TLS ties it to the
    // certificate or key.
    EXPECT_NE(output.err.find("TLS"), std::string::npos) << c.name << ": " << output.err;
  }
}

}  // namespace
}  // namespace hv::server::testing
