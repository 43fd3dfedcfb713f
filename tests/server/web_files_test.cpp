/*
 * Checks how the static files of a web build are served: which names are answered, and with which
 * body, type and headers. A fixture writes a small build into a temporary folder, loads it and
 * passes requests straight to the loaded object, without a network. An answer without a value
 * means that the name is not served, which the tests keep apart from a 405 for a wrong method. The
 * last tests cover what loading refuses and the helpers that recognise hashed names, read
 * Accept-Encoding and pick a content type.
 */
#include "server/web_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

constexpr char kWasm[] = "haverloo.0123456789abcdef.wasm";

// Compares names exactly and returns the first match. A missing header gives an empty string,
// which the cases below use to say that a header must be absent.
std::string Header(const server::HttpResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "";
}

// A build as tools/web/build.sh lays it out: the page, hashed files with their compressed twins.
class WebFilesTest : public ::testing::Test {
 protected:
  // Each body is different, so it tells which file was sent. The page has only a gzip twin, the
  // wasm file both kinds, the script and icon none, which covers each choice of encoding.
  void SetUp() override {
    WriteFile(folder_ / "index.html", "<!doctype html>page");
    WriteFile(folder_ / "index.html.gz", "gz:page");
    WriteFile(folder_ / kWasm, "wasm-bytes");
    WriteFile(folder_ / (std::string(kWasm) + ".gz"), "gz:wasm");
    WriteFile(folder_ / (std::string(kWasm) + ".br"), "br:wasm");
    WriteFile(folder_ / "haverloo.fedcba9876543210.js", "js");
    WriteFile(folder_ / "icon-192.00112233445566aa.png", "png");
    // Only the compressed twin exists, so neither its own name nor orphan.js may be served.
    WriteFile(folder_ / "orphan.js.br", "a twin without its file");
    std::filesystem::create_directory(folder_ / "sub");
    WriteFile(folder_ / "sub/inner.html", "not served");
    auto loaded = server::WebFiles::Load(folder_.path());
    ASSERT_TRUE(loaded.ok()) << loaded.status().ToString();
    files_ = std::move(loaded).value();
  }

  std::optional<server::HttpResponse> Get(const std::string& target, const std::string& acceptEncoding = "",
                                          const std::string& method = "GET") {
    server::HttpRequest request;
    request.method = method;
    request.target = target;
    request.acceptEncoding = acceptEncoding;
    return files_->Serve(request);
  }

  TempFolder folder_;
  std::unique_ptr<server::WebFiles> files_;
};

TEST_F(WebFilesTest, EachFileWithItsTypeEncodingAndCacheRule) {
  struct Case {
    const char* name;
    std::string target;
    std::string acceptEncoding;
    std::string body;
    std::string contentType;
    std::string encoding;
    std::string cache;
  };
  // 31536000 seconds are 365 days. A hashed name changes with its content, so caches may keep it;
  // index.html keeps its name and must be checked again.
  const std::string forever = "public, max-age=31536000, immutable";
  const Case cases[] = {
      {"the page at /, checked on every visit", "/", "", "<!doctype html>page", "text/html; charset=utf-8",
       "", "no-cache"},
      {"the page by name, gzip", "/index.html", "gzip, deflate", "gz:page", "text/html; charset=utf-8",
       "gzip", "no-cache"},
      {"brotli first when both are taken", std::string("/") + kWasm, "gzip, deflate, br", "br:wasm",
       "application/wasm", "br", forever},
      {"gzip when brotli is refused", std::string("/") + kWasm, "br;q=0, gzip", "gz:wasm", "application/wasm",
       "gzip", forever},
      {"plain without Accept-Encoding", std::string("/") + kWasm, "", "wasm-bytes", "application/wasm", "",
       forever},
      {"plain when everything is refused", std::string("/") + kWasm, "*;q=0", "wasm-bytes",
       "application/wasm", "", forever},
      {"a query is no part of the name", "/haverloo.fedcba9876543210.js?v=2", "gzip", "js",
       "text/javascript; charset=utf-8", "", forever},
      {"an icon", "/icon-192.00112233445566aa.png", "gzip", "png", "image/png", "", forever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Get(c.target, c.acceptEncoding);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Body(), c.body);
    EXPECT_EQ(response->contentType, c.contentType);
    EXPECT_EQ(Header(*response, "Content-Encoding"), c.encoding);
    EXPECT_EQ(Header(*response, "Cache-Control"), c.cache);
    EXPECT_EQ(Header(*response, "X-Content-Type-Options"), "nosniff");
  }
  // A file with compressed twins tells caches that the answer depends on Accept-Encoding.
  EXPECT_EQ(Header(*Get(std::string("/") + kWasm), "Vary"), "Accept-Encoding");
  EXPECT_EQ(Header(*Get("/icon-192.00112233445566aa.png"), "Vary"), "");
}

TEST_F(WebFilesTest, OnlyTheBuildsOwnNamesAreServed) {
  // Twins are reached only through Accept-Encoding, so /index.html.gz has no answer though the
  // file exists. The encodings offered here would pick the br twin of /orphan.js if a twin alone
  // were enough.
  for (const std::string target :
       {"/sub/inner.html", "/sub", "/../index.html", "/%2e%2e/index.html", "//index.html", "/index.html/",
        "/orphan.js", "/orphan.js.br", "/index.html.gz", "/missing.js", "index.html", "", "/v2/login"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(Get(target, "gzip, br").has_value());
  }
}

TEST_F(WebFilesTest, TheFilesAreOnlyRead) {
  auto response = Get("/", "", "POST");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 405);
  EXPECT_THAT(response->headers, Contains(Pair("Allow", "GET, HEAD")));
  // Both the plain and the gzip body contain the word page, so neither may leak into the refusal.
  EXPECT_THAT(response->body, Not(HasSubstr("page")));
}

TEST(WebFilesLoadTest, AFolderWithoutThePageOrUnreadableIsRefused) {
  TempFolder empty;
  // The script makes the folder non-empty, so the lack of index.html is what gets it refused.
  WriteFile(empty / "haverloo.0123456789abcdef.js", "js");
  auto noPage = server::WebFiles::Load(empty.path());
  ASSERT_FALSE(noPage.ok());
  EXPECT_THAT(noPage.status().ToString(), HasSubstr("index.html"));
  EXPECT_FALSE(server::WebFiles::Load(empty / "missing").ok());
}

TEST(WebFilesNamesTest, ContentHashEncodingsAndTypes) {
  struct HashCase {
    const char* name;
    bool hashed;
  };
  // The hash is 16 lowercase hex digits between two dots, after a name: the fifth case has only 15
  // digits, the fourth has upper case, the sixth lacks the first dot, and the last has no name
  // before the hash and no extension.
  for (const HashCase& c : std::initializer_list<HashCase>{{"haverloo.0123456789abcdef.wasm", true},
                                                           {"manifest.0123456789abcdef.webmanifest", true},
                                                           {"index.html", false},
                                                           {"haverloo.0123456789ABCDEF.wasm", false},
                                                           {"haverloo.0123456789abcde.wasm", false},
                                                           {"haverloo0123456789abcdef.wasm", false},
                                                           {".0123456789abcdef", false}}) {
    EXPECT_EQ(server::IsContentHashed(c.name), c.hashed) << c.name;
  }
  struct EncodingCase {
    const char* header;
    const char* coding;
    bool accepted;
  };
  // Codings match as whole words in any letter case, so xgzip is not gzip. An entry with q=0
  // refuses, and a coding's own entry outweighs the star: in "*, br;q=0" the star would accept br,
  // yet the answer is false.
  for (const EncodingCase& c : std::initializer_list<EncodingCase>{{"gzip, deflate, br", "br", true},
                                                                   {"GZIP", "gzip", true},
                                                                   {"br;q=0", "br", false},
                                                                   {"br; q=0.5", "br", true},
                                                                   {"*", "br", true},
                                                                   {"*, br;q=0", "br", false},
                                                                   {"identity", "gzip", false},
                                                                   {"", "gzip", false},
                                                                   {"xgzip", "gzip", false}}) {
    EXPECT_EQ(server::AcceptsEncoding(c.header, c.coding), c.accepted) << c.header << " / " << c.coding;
  }
  // The extension is matched in any letter case, and a name without one falls back to the type for
  // plain bytes.
  EXPECT_EQ(server::WebContentType("a.WASM"), "application/wasm");
  EXPECT_EQ(server::WebContentType("manifest.webmanifest"), "application/manifest+json");
  EXPECT_EQ(server::WebContentType("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace hv::testing
