// Costs of the backend requests a player makes most: the login of every screen entry, the record upload
// every 15 seconds, the level post and the leaderboard screen's top 100.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "backend/backend_core.h"
#include "backend/crypto.h"
#include "backend/memory_storage.h"
#include "backend/signed_tickets.h"
#include "backend/sqlite_storage.h"

namespace hv::backend {
namespace {

namespace fs = std::filesystem;

// A store of `players` farmers with names and levels; argument 0 picks memory, 1 SQLite.
class Farm {
 public:
  Farm(bool sqlite, int players) {
    if (sqlite) {
      std::random_device random;
      dir_ = fs::temp_directory_path() / ("hv-bench-" + std::to_string(random()));
      fs::create_directories(dir_);
      storage_ = std::move(OpenSqliteStorage((dir_ / "backend.db").string())).value();
    } else {
      storage_ = NewMemoryStorage();
    }
    core_ = std::make_unique<BackendCore>(*storage_);
    for (int i = 0; i < players; ++i) {
      std::string ticket = core_->LoginWithCustomId("device-" + std::to_string(i), true)->sessionTicket;
      (void)core_->UpdateDisplayName(ticket, "Farmer " + std::to_string(i));
      (void)core_->UpdateStatistic(ticket, "Top Farmers", i % 500);
    }
    ticket_ = core_->LoginWithCustomId("device-0", true)->sessionTicket;
  }
  ~Farm() {
    core_.reset();
    storage_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  BackendCore& core() { return *core_; }
  const std::string& ticket() const { return ticket_; }

 private:
  fs::path dir_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<BackendCore> core_;
  std::string ticket_;
};

void BM_Login(benchmark::State& state) {
  Farm farm(state.range(0) == 1, 1000);
  for (auto _ : state) benchmark::DoNotOptimize(farm.core().LoginWithCustomId("device-7", false));
}
BENCHMARK(BM_Login)->Arg(0)->Arg(1);

// A server's login of a new player (signed tickets, nothing stored but the account) on a store in
// memory: what the core itself costs a login, without the database and the HTTP side.
void BM_ServerLoginOfANewPlayer(benchmark::State& state) {
  std::unique_ptr<Storage> storage = NewMemoryStorage();
  BackendOptions options;
  options.signedTickets = SignedTickets::Make(std::string(32, 'k')).value();
  BackendCore core(*storage, options);
  int device = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(core.LoginWithCustomId("device-" + std::to_string(++device), true));
  }
}
BENCHMARK(BM_ServerLoginOfANewPlayer);

// The three cryptographic steps of a login, and the ticket check of every later request.
void BM_LoginCrypto(benchmark::State& state) {
  SignedTickets tickets = SignedTickets::Make(std::string(32, 'k')).value();
  std::string ticket = tickets.Issue("0123456789ABCDEF", 1'700'000'000);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(Sha256Hex("hv-custom-id:device-7f3a9c0e-5b1d-4e2a-9c77-0d1e2f3a4b5c"));
        break;
      case 1:
        benchmark::DoNotOptimize(RandomHex(8));
        break;
      case 2:
        benchmark::DoNotOptimize(tickets.Issue("0123456789ABCDEF", 1'700'000'000));
        break;
      default:
        benchmark::DoNotOptimize(tickets.Read(ticket));
        break;
    }
  }
}
// 0: the custom id's digest, 1: a new player id, 2: signing a ticket, 3: checking one.
BENCHMARK(BM_LoginCrypto)->DenseRange(0, 3);

void BM_UploadRecord(benchmark::State& state) {
  Farm farm(state.range(0) == 1, 1);
  int upload = 0;
  for (auto _ : state) {
    // A record of the game's size that changes every time, so the history is written too.
    std::string record = std::to_string(++upload) + std::string(400, ';');
    benchmark::DoNotOptimize(farm.core().UpdatePlayerData(farm.ticket(), {{"data", record}}));
  }
}
BENCHMARK(BM_UploadRecord)->Arg(0)->Arg(1);

void BM_PostLevel(benchmark::State& state) {
  Farm farm(state.range(0) == 1, 1000);
  int level = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(farm.core().UpdateStatistic(farm.ticket(), "Top Farmers", ++level));
}
BENCHMARK(BM_PostLevel)->Arg(0)->Arg(1);

void BM_TopHundred(benchmark::State& state) {
  Farm farm(state.range(0) == 1, 10000);
  for (auto _ : state)
    benchmark::DoNotOptimize(farm.core().GetLeaderboard(farm.ticket(), "Top Farmers", 0, 100));
}
BENCHMARK(BM_TopHundred)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hv::backend
