// Requests from anyone on the network: any method, path, ticket and body reaches the API, which must
// answer each with a status and a JSON error or answer, never a fault. A first request of each run
// logs a player in, so later inputs also reach the endpoints behind a good ticket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_core.h"
#include "backend/memory_storage.h"
#include "backend/signed_tickets.h"
#include "server/api.h"
#include "server/metrics.h"

namespace {

struct World {
  std::unique_ptr<hv::backend::Storage> storage = hv::backend::NewMemoryStorage();
  std::unique_ptr<hv::backend::BackendCore> core;
  hv::server::Metrics metrics;
  std::unique_ptr<hv::server::Api> api;
  std::string ticket;
  double now = 0;

  World() {
    hv::backend::BackendOptions options;
    options.signedTickets = hv::backend::SignedTickets::Make(std::string(32, 'k')).value();
    core = std::make_unique<hv::backend::BackendCore>(*storage, options);
    api = std::make_unique<hv::server::Api>(*core, *storage, metrics,
                                            hv::server::ApiOptions{1e9, 1e9, [this] { return now; }});
    auto login =
        api->Handle({"POST", "/v1/login", "", R"({"custom_id": "fuzz-device", "create": true})", "10.0.0.1"});
    ticket = nlohmann::json::parse(login.body).value("ticket", "");
  }
};

// The input's fields, separated by NUL bytes: method, target, authorization (or "*" for the good
// ticket), body.
std::vector<std::string> Fields(std::string_view input) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < 3) {
    const size_t end = input.find('\0', start);
    if (end == std::string_view::npos) break;
    fields.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  fields.emplace_back(input.substr(std::min(start, input.size())));
  while (fields.size() < 4) fields.insert(fields.begin(), "");
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  std::vector<std::string> f = Fields(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string authorization = f[2] == "*" ? "Bearer " + world.ticket : f[2];
  world.now += 1;
  hv::server::HttpResponse answer = world.api->Handle({f[0], f[1], authorization, f[3], "10.0.0.2"});
  if (answer.status < 200 || answer.status > 599) std::abort();
  if (answer.contentType == "application/json" && !answer.Body().empty() &&
      nlohmann::json::parse(answer.Body(), nullptr, /*allow_exceptions=*/false).is_discarded()) {
    std::abort();  // every JSON answer is JSON
  }
  return 0;
}
