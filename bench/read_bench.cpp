// Reading broker bodies and "Alert" frames: our reader against nlohmann::json and simdjson.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "corpus.hpp"
#include "orlenta_core/server_message.hpp"
#include "peer_readers.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"

namespace orlenta::bench {
namespace {

// Which texts a run reads: the whole corpus, or the one hod_break fixture.
enum Texts : int { ALL = 0, ONE_FIXTURE = 1 };

// Any value other than ALL takes only corpus[1], so the corpus must hold at least two texts. Both
// corpora are indexed alike, so the frame run and the body run read the same fixture.
std::vector<std::string> pick(const std::vector<std::string>& corpus, std::int64_t texts) {
  if (texts == ALL) return corpus;
  // The fixtures come first, sorted by name, so hod_break.json is the second text; a frame
  // stands at the index of its body.
  return {corpus[1]};
}

// Copies each text once, before timing, into a simdjson::padded_string, which carries the padding
// the simdjson readers need. The copying is never measured.
std::vector<simdjson::padded_string> padded(const std::vector<std::string>& texts) {
  std::vector<simdjson::padded_string> out;
  for (const auto& text : texts)
    out.emplace_back(text);
  return out;
}

// Sums the unpadded sizes, so every reader is credited with the same bytes whether or not it reads
// padded copies.
std::size_t total_bytes(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const auto& text : texts)
    bytes += text.size();
  return bytes;
}

// Runs `read` over every text once per iteration; a text that does not read, or reads into a
// record other than ours, fails the run.
template <class Read, class Expected>
void run(benchmark::State& state, const std::vector<std::string>& texts, Expected expected,
         Read read) {
  // Check pass, outside timing. The first text that fails or differs from `expected` stops the
  // benchmark with an error, so a reader that reads wrongly reports no speed. `expected` is only
  // evaluated when `read` produced a record.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto record = read(i);
    if (!record || *record != expected(i)) {
      state.SkipWithError("a text does not read into the same record");
      return;
    }
  }
  // One iteration reads every picked text once. DoNotOptimize keeps each record from being
  // discarded as unused.
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto record = read(i);
      benchmark::DoNotOptimize(record);
    }
  }
  // For example, 1000 iterations over texts totalling 50,000 bytes report 50,000,000 bytes, which
  // the library turns into a rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(texts)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
  // The average text size: texts of 100, 200 and 600 bytes give 300.
  state.counters["bytes_per_text"] =
      static_cast<double>(total_bytes(texts)) / static_cast<double>(texts.size());
  // Compares by size only, so among equal sizes it does not matter which text is chosen; only the
  // sizes are reported.
  const auto [shortest, longest] = std::minmax_element(
      texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  state.counters["texts"] = static_cast<double>(texts.size());
  state.counters["shortest"] = static_cast<double>(shortest->size());
  state.counters["longest"] = static_cast<double>(longest->size());
}

// The lambda holds `texts` by reference, so the vector must outlive it. It turns the reader's
// result into std::optional, dropping the error, so every reader hands `run` the same shape.
auto our_body(const std::vector<std::string>& texts) {
  return [&texts](std::size_t i) {
    auto alert = quorbinet::types::EvaluatedAlert::from_json_bytes(std::string_view(texts[i]));
    return alert ? std::optional(std::move(*alert)) : std::nullopt;
  };
}

// Same as our_body, for whole frames read by ServerMessage::from_json.
auto our_frame(const std::vector<std::string>& texts) {
  return [&texts](std::size_t i) {
    auto message = core::ServerMessage::from_json(texts[i]);
    return message ? std::optional(std::move(*message)) : std::nullopt;
  };
}

// Reader and expectation are both our own reader, so the check pass only proves that every text
// reads into a record equal to a second read of it.
void BM_Body_Orlenta(benchmark::State& state) {
  const auto texts = pick(body_corpus(), state.range(0));
  run(
      state, texts, [&](std::size_t i) { return *our_body(texts)(i); }, our_body(texts));
}

void BM_Body_Nlohmann(benchmark::State& state) {
  const auto texts = pick(body_corpus(), state.range(0));
  run(
      state, texts, [&](std::size_t i) { return *our_body(texts)(i); },
      [&](std::size_t i) { return nlohmann_read_body(texts[i]); });
}

// The SimdjsonReader is built once, so one on-demand parser serves every text and iteration. The
// label records which kernel produced the numbers.
void BM_Body_SimdjsonOnDemand(benchmark::State& state) {
  const auto texts = pick(body_corpus(), state.range(0));
  const auto padded_texts = padded(texts);
  SimdjsonReader reader;
  state.SetLabel(std::string(simdjson_on_demand_kernel()));
  run(
      state, texts, [&](std::size_t i) { return *our_body(texts)(i); },
      [&](std::size_t i) { return reader.read_body(padded_texts[i]); });
}

// simdjson's DOM parse alone, no record: the ceiling of any reader of these texts.
void BM_Body_SimdjsonDomParseOnly(benchmark::State& state) {
  const auto texts = pick(body_corpus(), state.range(0));
  const auto padded_texts = padded(texts);
  // The parse result is never checked, and there is no check pass, so a text simdjson refuses is
  // still timed.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& text : padded_texts) {
      auto element = parser.parse(text);
      benchmark::DoNotOptimize(element);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(texts)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}

// Frames are read whole through ServerMessage::from_json, not as bodies.
void BM_Frame_Orlenta(benchmark::State& state) {
  const auto texts = pick(alert_frame_corpus(), state.range(0));
  run(
      state, texts, [&](std::size_t i) { return *our_frame(texts)(i); }, our_frame(texts));
}

void BM_Frame_Nlohmann(benchmark::State& state) {
  const auto texts = pick(alert_frame_corpus(), state.range(0));
  run(
      state, texts, [&](std::size_t i) { return *our_frame(texts)(i); },
      [&](std::size_t i) { return nlohmann_read_frame(texts[i]); });
}

void BM_Frame_SimdjsonOnDemand(benchmark::State& state) {
  const auto texts = pick(alert_frame_corpus(), state.range(0));
  const auto padded_texts = padded(texts);
  SimdjsonReader reader;
  state.SetLabel(std::string(simdjson_on_demand_kernel()));
  run(
      state, texts, [&](std::size_t i) { return *our_frame(texts)(i); },
      [&](std::size_t i) { return reader.read_frame(padded_texts[i]); });
}

// Each benchmark runs twice: one_fixture:0 over the whole corpus and one_fixture:1 over the single
// fixture.
BENCHMARK(BM_Body_Orlenta)->ArgName("one_fixture")->Arg(ALL)->Arg(ONE_FIXTURE);
BENCHMARK(BM_Body_Nlohmann)->ArgName("one_fixture")->Arg(ALL)->Arg(ONE_FIXTURE);
BENCHMARK(BM_Body_SimdjsonOnDemand)->ArgName("one_fixture")->Arg(ALL)->Arg(ONE_FIXTURE);
BENCHMARK(BM_Body_SimdjsonDomParseOnly)->ArgName("one_fixture")->Arg(ALL)->Arg(ONE_FIXTURE);
BENCHMARK(BM_Frame_Orlenta)->ArgName("one_fixture")->Arg(ALL)->Arg(ONE_FIXTURE);
BENCHMARK(BM_Frame_Nlohmann)->ArgName("one_fixture")->Arg(ALL)->Arg(ONE_FIXTURE);
BENCHMARK(BM_Frame_SimdjsonOnDemand)->ArgName("one_fixture")->Arg(ALL)->Arg(ONE_FIXTURE);

}  // namespace
}  // namespace orlenta::bench

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();
