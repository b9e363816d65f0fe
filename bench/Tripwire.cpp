// The tripwire scores every reported message under its one lock, so a
// notice for a new request may wait behind it; and every profile install
// unpacks, checks and re-scores the whole profile twice (once before the
// write, once on the reload). Measured: scoring a message of 2,000 words
// against a profile with a 20,000-token vocabulary, and installing the
// largest profile the caps allow (4 MiB of JSON, packed as an agent offers
// it): unpack, check, write and reload.
#include <benchmark/benchmark.h>

#include <string>

#include "service/tripwire/Gzip.hpp"
#include "service/tripwire/ProfileStore.hpp"
#include "service/tripwire/Scoring.hpp"
#include "service/tripwire/Tripwire.hpp"
#include "support/Profiles.hpp"
#include "support/TempHome.hpp"

namespace {

using nlohmann::json;
using namespace vellacort::service;

constexpr int kVocabulary = 20000;

std::string word(int i) {
  std::string out;
  for (int n = i + 1; n > 0; n /= 26) {
    out += static_cast<char>('a' + n % 26);
  }
  return out;
}

// sentenceOf is `words` words drawn from the vocabulary, with some
// punctuation and an address now and then.
std::string sentenceOf(int words, int seed) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    text += word((i * 7919 + seed) % (kVocabulary + 500));
    text += i % 17 == 16 ? ". " : (i % 101 == 100 ? " https://example.com/x " : " ");
  }
  return text;
}

// profileWith is a profile with bins for every feature, the vocabulary and
// `rows` check rows of `words` words, each scored here so it verifies.
json profileWith(int rows, int words) {
  json profile = vellacort::testing::fixtureJson();
  json& bins = profile["model"]["bins"];
  for (const char* name : {"chars", "words", "wordlen", "lower", "punct", "gap", "hour"}) {
    for (int b = 0; b < 10; ++b) {
      bins[name][std::to_string(b)] = {{"plomi", 3 + b}, {"other", 12 - b}};
    }
  }
  json& vocab = profile["model"]["vocab"];
  for (int i = 0; i < kVocabulary; ++i) {
    vocab[word(i)] = {{"plomi", i % 13}, {"other", (i * 7) % 11}};
  }
  profile["model"]["totals"] = {{"plomi", 120000}, {"other", 110000}};
  const Scoring::Profile scorer = Scoring::Profile::from(profile);
  profile["checks"] = json::array();
  for (int r = 0; r < rows; ++r) {
    Scoring::Message message;
    message.ts = 1796106600 + r * 977;
    message.text = sentenceOf(words, r);
    profile["checks"].push_back(
        {{"msg", {{"ts", message.ts}, {"text", message.text}}}, {"score", Scoring::score(scorer, message)}});
  }
  return profile;
}

void BM_ScoreTwoThousandWords(benchmark::State& state) {
  const Scoring::Profile profile = Scoring::Profile::from(profileWith(1, 10));
  Scoring::Message message;
  message.ts = 1796106600;
  message.text = sentenceOf(2000, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Scoring::score(profile, message));
  }
}
BENCHMARK(BM_ScoreTwoThousandWords)->Unit(benchmark::kMicrosecond);

void BM_InstallLargestProfile(benchmark::State& state) {
  // Check rows of 200 words fill what the vocabulary leaves of 4 MiB.
  json profile = profileWith(0, 0);
  const std::size_t base = profile.dump().size();
  const int rows = static_cast<int>((ProfileCheck::kMaxBytes - base) / (200 * 5 + 120));
  std::string text = profileWith(rows, 200).dump();
  text.resize(ProfileCheck::kMaxBytes, ' ');
  const std::string packed = vellacort::testing::packed(text);
  TempHome temp;
  Tripwire tripwire(temp.home(), Config::TripwireConfig{});
  for (auto _ : state) {
    const auto bytes = Gzip::unpack(*vellacort::kit::Base64::decode(packed), ProfileCheck::kMaxBytes);
    benchmark::DoNotOptimize(tripwire.store().put(bytes));
    benchmark::DoNotOptimize(tripwire.load(true));
  }
  state.counters["rows"] = rows;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_InstallLargestProfile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
