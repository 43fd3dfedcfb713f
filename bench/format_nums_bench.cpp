// The amounts' text against the C library's "%.1f" of the same values, in the same run: the game
// formats a handful of amounts every frame, so its formatter should cost at most half of snprintf's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/culture.h"
#include "state/format_nums_helper.h"

namespace {

// Amounts a farm shows: balances and incomes from a few coins to billions.
std::vector<double> Amounts() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(0, 9);
  std::vector<double> out;
  for (int i = 0; i < 1024; ++i) out.push_back(std::pow(10.0, exponent(rng)));
  return out;
}

void BM_FormatNumDouble(benchmark::State& state) {
  const hv::Culture culture = hv::Culture::ForName("ru-RU");
  const std::vector<double> values = Amounts();
  size_t i = 0;
  for (auto _ : state) {
    std::string text = hv::FormatNumsHelper::FormatNum(culture, values[i++ & 1023]);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatNumDouble);

void BM_FormatNumFloat(benchmark::State& state) {
  const hv::Culture culture = hv::Culture::ForName("ru-RU");
  std::vector<float> values;
  for (double v : Amounts()) values.push_back(static_cast<float>(v));
  size_t i = 0;
  for (auto _ : state) {
    std::string text = hv::FormatNumsHelper::FormatNum(culture, values[i++ & 1023]);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatNumFloat);

// The reference: the same values through snprintf's one-decimal format into a string.
void BM_SnprintfOneDecimal(benchmark::State& state) {
  const std::vector<double> values = Amounts();
  size_t i = 0;
  for (auto _ : state) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.1f", values[i++ & 1023]);
    std::string text(buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnprintfOneDecimal);

}  // namespace
