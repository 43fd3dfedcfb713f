// The driver killed at any moment while the player buys upgrades: whatever the data folder holds
// afterwards is the farm as it stood after some whole frame or press, never half a purchase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/log.h"
#include "platform/sqlite_preference_store.h"
#include "platform/temp_folder.h"
#include "sim/driver.h"
#include "sim/sim_process.h"

namespace hv::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kStart = {"set lvl int 2", "set language string en", "set pigs float 1e12",
                                         "frames 1",      "tap ToClickButton",      "frames 2"};

// Round after round: each upgrade bought in turn, a few frames between purchases.
std::vector<std::string> Purchases() {
  std::vector<std::string> lines;
  for (int i = 0; i < 240; ++i) {
    lines.push_back("tap UpClick" + std::to_string(i % 5 + 1) + "Button");
    for (int f = 0; f < 3; ++f) lines.push_back("frames 1");
  }
  return lines;
}

// The keys one purchase changes together: every upgrade's count, price and yield, and the balance.
bool PurchaseKey(const std::string& key) {
  if (key == "pigs" || key == "maxSpentMoney") return true;
  for (const char* prefix : {"up", "costClick", "profitClick"}) {
    if (key.starts_with(prefix) && key.size() == std::string(prefix).size() + (key[0] == 'u' ? 6 : 1))
      return true;
  }
  return false;
}

std::string Text(const PreferenceValue& value) {
  if (auto* i = std::get_if<int32_t>(&value)) return "int " + std::to_string(*i);
  if (auto* f = std::get_if<float>(&value)) {
    char buffer[64];
    return "float " + std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, *f).ptr);
  }
  return "string " + std::get<std::string>(value);
}

// The purchase keys of a store, one "key type value" a line.
std::string PurchaseState(const std::vector<PreferenceEntry>& entries) {
  std::string state;
  for (const PreferenceEntry& entry : entries) {
    if (PurchaseKey(entry.key)) state += entry.key + " " + Text(entry.value) + "\n";
  }
  return state;
}

sim::DriverOptions Options() {
  sim::DriverOptions options;
  options.now = MakeLocalDateTime(2026, 12, 23, 10, 0, 0);
  options.firstScreen = 1;
  return options;
}

// Every state the farm passes through, after each command and each frame, played in this process.
std::set<std::string> StatesOfAWholeRun() {
  std::set<std::string> states;
  std::ostringstream out;
  sim::Driver driver(Options(), out);
  std::vector<std::string> lines = kStart;
  for (const std::string& line : Purchases()) lines.push_back(line);
  for (const std::string& line : lines) {
    driver.Execute(line);
    out.str("");
    driver.Execute("keys");
    std::vector<PreferenceEntry> entries;
    std::istringstream keys(out.str());
    for (std::string line; std::getline(keys, line);) {
      std::istringstream words(line);
      std::string key, type, value;
      words >> key >> type >> value;
      if (type == "int") entries.push_back({key, static_cast<int32_t>(std::stol(value))});
      if (type == "float") entries.push_back({key, std::stof(value)});
    }
    states.insert(PurchaseState(entries));
  }
  return states;
}

TEST(DriverKillTest, AKilledGameNeverLeavesHalfAPurchase) {
  const std::set<std::string> whole = StatesOfAWholeRun();
  std::random_device seedSource;
  unsigned seed = seedSource();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> lifeMillis(1100, 2000);
  int bought = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    const std::string data = folder / "data";
    SimProcess sim({"--data-dir", data, "--screen", "1", "--now", "2026-12-23 10:00:00"}, folder / "output");
    std::string start;
    for (const std::string& line : kStart) start += line + "\n";
    ASSERT_TRUE(sim.Send(start));
    // The purchases come at a player's pace, so that the kill falls among them.
    auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifeMillis(random));
    std::vector<std::string> lines = Purchases();
    for (size_t i = 0; i < lines.size() && std::chrono::steady_clock::now() < killAt; ++i) {
      if (!sim.Send(lines[i] + "\n")) break;
      if (i % 4 == 3) std::this_thread::sleep_for(8ms);
    }
    std::this_thread::sleep_until(killAt);
    int status = sim.Kill();
    ASSERT_TRUE(WIFSIGNALED(status)) << sim.Output();

    RecordingLog log;
    auto store = OpenSqlitePreferenceStore(data, log).store;
    EXPECT_THAT(log.Take(), ::testing::IsEmpty());
    std::string state = PurchaseState(store->Entries());
    EXPECT_TRUE(whole.count(state)) << "the file holds a state no whole frame left:\n" << state;
    bought += store->GetInt("up1Click");
  }
  EXPECT_GT(bought, 0) << "no purchase reached the file before a kill";
}

}  // namespace
}  // namespace hv::testing
