// Redrawing the alert table into a writer that keeps nothing: frames per second, bytes per
// frame, and the write calls a frame takes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corpus.hpp"
#include "orlenta_core/alert_row.hpp"
#include "orlenta_core/config.hpp"
#include "orlenta_tui/display.hpp"
#include "orlenta_tui/screen_writer.hpp"
#include "platform_time/rfc3339.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"

namespace orlenta::bench {
namespace {

// Counts what it is given and drops it.
class DiscardingWriter final : public tui::ScreenWriter {
 public:
  // Counts the bytes and the number of calls. DoNotOptimize on the data keeps the render's output
  // from being treated as dead.
  void write(std::string_view bytes) override {
    bytes_ += bytes.size();
    ++writes_;
    benchmark::DoNotOptimize(bytes.data());
  }
  std::size_t bytes() const { return bytes_; }
  std::size_t writes() const { return writes_; }
  // Zeroes both counts, so the counts left after the run describe only what was written while
  // timing.
  void reset() {
    bytes_ = 0;
    writes_ = 0;
  }

 private:
  std::size_t bytes_ = 0;
  std::size_t writes_ = 0;
};

// `lines` rows drawn (0: the default configuration), filled from the body corpus.
void BM_Render(benchmark::State& state) {
  core::Config config;
  // An argument of 0 keeps the configured default row count.
  if (state.range(0) > 0) config.display.display_lines = static_cast<std::size_t>(state.range(0));
  DiscardingWriter out;
  DiscardingWriter err;
  // A fixed clock makes every frame and every run show the same times.
  const auto now = *platform::time::parse_rfc3339("2025-03-04T14:35:00Z");
  tui::TerminalDisplay display(config, out, err, [now] { return now; });
  display.print_header();
  // Every body in the corpus becomes a row; a single unreadable body skips the run.
  for (const auto& body : body_corpus()) {
    auto alert = quorbinet::types::EvaluatedAlert::from_json_bytes(std::string_view(body));
    if (!alert) {
      state.SkipWithError("a corpus body does not read");
      return;
    }
    display.add_alert(core::AlertRow::from_evaluated(*alert));
  }
  // Requires at least as many alerts as rows, so each frame draws a full table.
  if (display.alerts().size() < config.display.display_lines) {
    state.SkipWithError("fewer alerts than table rows");
    return;
  }
  // Drops the header and anything written while alerts were added. `err` is never reported.
  out.reset();
  for (auto _ : state)
    display.render();
  const auto frames = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Counted over all iterations: 2,000,000 bytes over 1,000 frames gives bytes_per_frame 2,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(out.bytes()));
  // kIsRate divides by elapsed time, giving frames per second.
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = static_cast<double>(out.bytes()) / frames;
  state.counters["writes_per_frame"] = static_cast<double>(out.writes()) / frames;
  state.counters["rows"] = static_cast<double>(config.display.display_lines);
}

// Default rows, then 50 rows.
BENCHMARK(BM_Render)->ArgName("lines")->Arg(0)->Arg(50);

}  // namespace
}  // namespace orlenta::bench

BENCHMARK_MAIN();
