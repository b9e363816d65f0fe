// The mail presenter reads every "mail.send" on the agent's connection
// thread before anything reaches the phone, so reading the largest mail a
// request body can carry must stay cheap, and no header an agent writes
// may make the encoded-word decoder slower than one pass. Measured: the
// whole read of a near-cap multipart mail (parse, find the plain part,
// undo quoted-printable, decode UTF-8), and the encoded-word decoder on
// ordinary words and on words that all fail against one far "?=", for
// header values of growing size.
#include <benchmark/benchmark.h>

#include <string>

#include "service/broker/EncodedWords.hpp"
#include "service/broker/Mime.hpp"

namespace {

using vellacort::service::MIMEPart;
namespace EncodedWords = vellacort::service::EncodedWords;

// largestMail is a multipart/alternative mail of about 96 KiB: what fits,
// once in URL-safe Base64 and JSON, into a 128 KiB request body.
std::vector<std::uint8_t> largestMail() {
  std::string line = "Caf=C3=A9 au lait, des croissants, et une tr=C3=A8s longue ligne de texte =\r\n";
  std::string text;
  while (text.size() < 60000) {
    text += line;
  }
  std::string html;
  while (html.size() < 30000) {
    html += "<p>Caf&eacute; au lait</p>\r\n";
  }
  const std::string mail =
      "From: a@example.org\r\nTo: =?utf-8?q?Cl=C3=A9ment?= <c@example.org>\r\nSubject: =?utf-8?B?Q2Fmw6k=?=\r\n"
      "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n" +
      html +
      "\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
      text + "\r\n--b--\r\n";
  return {mail.begin(), mail.end()};
}

void BM_ReadLargestMail(benchmark::State& state) {
  const auto mail = largestMail();
  for (auto _ : state) {
    const MIMEPart message = MIMEPart::parse(mail);
    benchmark::DoNotOptimize(EncodedWords::decode(message.header("to").value_or("")));
    benchmark::DoNotOptimize(message.texts());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mail.size()));
}
BENCHMARK(BM_ReadLargestMail)->Unit(benchmark::kMicrosecond);

std::string repeated(std::string_view unit, std::size_t size, std::string_view end) {
  std::string text;
  while (text.size() < size) {
    text += unit;
  }
  return text + std::string(end);
}

void BM_DecodeWords(benchmark::State& state) {
  const std::string text = repeated("=?utf-8?q?Caf=C3=A9?= ", static_cast<std::size_t>(state.range(0)), "");
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodedWords::decode(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeWords)->RangeMultiplier(4)->Range(8 << 10, 512 << 10)->Unit(benchmark::kMicrosecond);

void BM_DecodeWordsFailingAtOneEnd(benchmark::State& state) {
  const std::string text = repeated("=?ascii?Q?xx", static_cast<std::size_t>(state.range(0)), "=FF?=");
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodedWords::decode(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeWordsFailingAtOneEnd)->RangeMultiplier(4)->Range(8 << 10, 512 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
