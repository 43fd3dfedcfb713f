// The answer's head as the server writes it, held against the same answer serialized by Beast, which
// wrote every answer before: clients and balancers see the same bytes.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <sstream>
#include <string>

#include "server/api.h"
#include "server/http_server.h"

namespace hv::server {
namespace {

namespace http = boost::beast::http;

// What the server wrote with Beast: the fields set in this order, then the body's length.
std::string BeastBytes(const HttpResponse& answer, bool keepAlive, bool head) {
  http::response<http::string_body> response;
  response.version(11);
  response.result(static_cast<unsigned>(answer.status));
  response.set(http::field::server, "haverloo-server");
  response.set(http::field::content_type, std::string(answer.contentType));
  if (answer.contentType.rfind("application/json", 0) == 0)
    response.set(http::field::cache_control, "no-store");
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  response.keep_alive(keepAlive);
  if (head) {
    response.content_length(answer.Body().size());
  } else {
    response.body() = std::string(answer.Body());
    response.prepare_payload();
  }
  std::ostringstream out;
  out << response;
  return out.str();
}

TEST(ResponseHeadTest, MatchesWhatBeastWrote) {
  HttpResponse saved;
  saved.body = "{}";
  HttpResponse limited = ErrorResponse(429, "RateLimited", "too many requests; try again later");
  limited.headers.emplace_back("Retry-After", "3");
  HttpResponse page;
  page.contentType = "text/html; charset=utf-8";
  page.body = std::string(3000, 'x');
  page.headers = {{"Content-Encoding", "br"}, {"Vary", "Accept-Encoding"}, {"Cache-Control", "no-cache"}};
  HttpResponse replacing;
  replacing.body = "[]";
  replacing.headers = {{"cache-control", "max-age=5"}, {"X-One", "a"}, {"x-one", "b"}};
  HttpResponse empty;
  empty.status = 204;
  empty.contentType = "text/plain";
  HttpResponse unknown;
  unknown.status = 599;
  HttpResponse board;  // a kept page: its length is the page's, not the empty own body's
  board.keptBody = std::make_shared<const std::string>(R"({"entries":[]})");
  const struct {
    const char* name;
    const HttpResponse& answer;
    bool keepAlive;
    bool head;
  } cases[] = {
      {"a save's answer", saved, true, false},
      {"a refusal with its wait", limited, true, false},
      {"a refusal that closes", limited, false, false},
      {"a web file, its own Cache-Control after ours", page, true, false},
      {"a web file to HEAD", page, true, true},
      {"headers replacing ours and each other", replacing, true, false},
      {"no content", empty, true, false},
      {"no content to HEAD", empty, false, true},
      {"a status without a name", unknown, true, false},
      {"a kept board page", board, true, false},
      {"a kept board page to HEAD", board, true, true},
  };
  for (const auto& c : cases) {
    std::string mine = ResponseHead(c.answer, c.keepAlive) + (c.head ? "" : std::string(c.answer.Body()));
    EXPECT_EQ(mine, BeastBytes(c.answer, c.keepAlive, c.head)) << c.name;
  }
}

}  // namespace
}  // namespace hv::server
