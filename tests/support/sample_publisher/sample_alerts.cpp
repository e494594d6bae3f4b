#include "sample_alerts.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <string_view>

namespace orlenta::testing {
namespace {

struct Company {
  std::string_view symbol;
  std::string_view name;
  std::string_view sector;
  std::string_view industry;
  std::string_view country;
  double base_price;
};

constexpr std::array<Company, 12> COMPANIES = {{
    {"NWTX", "Northwind Therapeutics Inc.", "Healthcare", "Biotechnology", "US", 4.1},
    {"HFLG", "Harbor Freight Logistics", "Industrials", "Trucking", "US", 17.0},
    {"QBIT", "Qubit Dynamics Corp.", "Technology", "Semiconductors", "US", 1.3},
    {"LSLR", "Lumen Solar Holdings", "Energy", "Solar", "CN", 9.5},
    {"CBRM", "Cobalt Ridge Mining Corp.", "Basic Materials", "Other Industrial Metals & Mining",
     "CA", 5.2},
    {"VDSY", "Vantage Data Systems", "Technology", "Software - Infrastructure", "US", 42.0},
    {"ORCA", "Orca Marine Biosciences", "Healthcare", "Drug Manufacturers - Specialty & Generic",
     "IL", 2.7},
    {"PLSM", "Plasma Grid Technologies", "Utilities", "Utilities - Renewable", "US", 12.4},
    {"KITE", "Kite Aerial Robotics", "Industrials", "Aerospace & Defense", "US", 7.8},
    {"BRZN", "Brazen Foods Group", "Consumer Defensive", "Packaged Foods", "BR", 3.3},
    {"ZEPH", "Zephyr Mobility Ltd.", "Consumer Cyclical", "Auto Manufacturers", "GB", 23.6},
    {"MNTA", "Manta Payments Inc.", "Financial Services", "Credit Services", "US", 61.0},
}};

constexpr std::array<std::string_view, 6> KEYWORDS = {"FDA",      "MERGER",   "CONTRACT",
                                                      "EARNINGS", "OFFERING", "APPROVAL"};
constexpr std::array<std::string_view, 4> HEADLINES = {
    "{} receives FDA clearance for its lead program",
    "{} announces a definitive merger agreement",
    "{} wins a multi-year government contract",
    "{} reports record quarterly revenue",
};

std::string rfc3339(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(time);
  const auto days = std::chrono::floor<std::chrono::days>(ms);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss clock{ms - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

struct Draw {
  std::mt19937_64& rng;
  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
  }
  std::int64_t integer(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng);
  }
  bool chance(double p) { return uniform(0, 1) < p; }
};

const char* kind_name(SampleKind kind) {
  switch (kind) {
    case SampleKind::HodBreak:
      return "hod_break";
    case SampleKind::LodBreak:
      return "lod_break";
    case SampleKind::VolumeAcceleration:
      return "volume_acceleration";
    case SampleKind::TopReversal:
      return "top_reversal";
    case SampleKind::BottomReversal:
      return "bottom_reversal";
    case SampleKind::Squeeze:
      break;
  }
  return "squeeze";
}

std::string details(Draw& d, SampleKind kind, double price,
                    std::chrono::system_clock::time_point now) {
  const std::string bar = rfc3339(now - std::chrono::seconds(d.integer(0, 59)));
  switch (kind) {
    case SampleKind::HodBreak: {
      const double hod = price * d.uniform(0.97, 0.995);
      return fmt::format(
          R"({{"type":"hod_break","previous_hod":{:.2f},"percent_above_hod":{:.2f},"break_count":{},"bar_timestamp":"{}","first_break_ts":"{}","acceleration_ratio":{:.2f}}})",
          hod, (price - hod) / hod * 100, d.integer(1, 6), bar,
          rfc3339(now - std::chrono::seconds(d.integer(30, 900))), d.uniform(1.0, 4.0));
    }
    case SampleKind::LodBreak: {
      const double lod = price * d.uniform(1.005, 1.03);
      return fmt::format(
          R"({{"type":"lod_break","previous_lod":{:.2f},"percent_below_lod":{:.2f},"break_count":{},"bar_timestamp":"{}"}})",
          lod, (lod - price) / lod * 100, d.integer(1, 4), bar);
    }
    case SampleKind::VolumeAcceleration: {
      const std::int64_t early = d.integer(5'000, 50'000);
      const std::int64_t recent = early * d.integer(2, 8);
      return fmt::format(
          R"({{"type":"volume_acceleration","acceleration_ratio":{:.2f},"early_volume_avg":{},"recent_volume_avg":{},"recent_volume_total":{},"window_seconds":300,"price_change_pct":{:.2f},"bar_timestamp":"{}"}})",
          static_cast<double>(recent) / static_cast<double>(early), early, recent, recent * 5,
          d.uniform(-3.0, 6.0), bar);
    }
    case SampleKind::TopReversal:
      return fmt::format(
          R"({{"type":"top_reversal","tier":"high","gain_from_recent_low_pct":{:.1f},"hod":{:.2f},"hod_breaks":{},"signals":["lower_high","volume_climax","rsi_divergence"],"rsi":{:.1f},"message":"Top reversal after an extended run"}})",
          d.uniform(15, 60), price * d.uniform(1.01, 1.08), d.integer(1, 8), d.uniform(70, 90));
    case SampleKind::BottomReversal:
      return fmt::format(
          R"({{"type":"bottom_reversal","tier":"medium","decline_from_recent_high_pct":{:.1f},"lod":{:.2f},"lod_breaks":{},"signals":["higher_low","vwap_reclaim"],"message":"Bottom reversal off the low of the day"}})",
          d.uniform(10, 40), price * d.uniform(0.93, 0.99), d.integer(1, 5));
    case SampleKind::Squeeze:
      break;
  }
  return fmt::format(
      R"({{"type":"squeeze","apex_bars":{},"apex_price":{:.2f},"high_slope":{:.3f},"low_slope":{:.3f},"spread_pct":{:.2f},"vwap":{:.2f},"apex_vs_vwap_pct":{:.2f},"candles_analyzed":30,"shape":"symmetrical_triangle","message":"Squeeze nearing its apex"}})",
      d.integer(2, 9), price * d.uniform(1.0, 1.02), -d.uniform(0.005, 0.05),
      d.uniform(0.005, 0.05), d.uniform(0.2, 1.5), price * d.uniform(0.97, 1.0),
      d.uniform(0.1, 3.0));
}

}  // namespace

std::string sample_body(std::mt19937_64& rng, std::chrono::system_clock::time_point now,
                        const SampleOptions& options) {
  Draw d{rng};
  const Company& company = COMPANIES[static_cast<std::size_t>(d.integer(0, COMPANIES.size() - 1))];
  const std::string_view symbol = options.symbol.empty() ? company.symbol : options.symbol;
  const double price = company.base_price * d.uniform(0.9, 1.2);
  const char* recommendation = options.tier == 'A'   ? "TAKE"
                               : options.tier == 'B' ? "CAUTION"
                                                     : "PASS";

  std::string body;
  body.reserve(2048);
  auto out = std::back_inserter(body);
  fmt::format_to(
      out,
      R"({{"recommendation":"{}","confidence_score":{:.2f},"total_points":{},"reasoning":["Relative volume {:.1f}x","Clean level on the daily chart"],"evaluation_latency_us":{},"quality_tier":"{}",)",
      recommendation, d.uniform(0.2, 0.95), d.integer(-5, 20), d.uniform(1.5, 9.0),
      d.integer(300, 4000), options.tier);
  if (options.with_optional_fields) {
    const bool news = d.chance(0.3);
    fmt::format_to(
        out,
        R"("historical_win_rate":{:.2f},"sample_size":{},"company_name":"{}","industry":"{}","sector":"{}","avg_volume":{},"gap_percent":{:.1f},"previous_close":{:.2f},"session_open":{:.2f},"short_percent":{:.1f},"market_cap":{:.1f},"country":"{}","float_shares":{},"true_hod":{:.2f},"watchlist_source":"gappers","is_etf":false,"shortable_indicator":1.0,"shortable_shares":{},"dollar_volume":{:.1f},"has_breaking_news":{},)",
        d.uniform(0.4, 0.7), d.integer(20, 400), company.name, company.industry, company.sector,
        d.integer(200'000, 5'000'000), d.uniform(-8, 25), price * d.uniform(0.85, 1.0),
        price * d.uniform(0.9, 1.05), d.uniform(1, 30), price * d.uniform(5e6, 2e8),
        company.country, d.integer(800'000, 400'000'000), price * d.uniform(1.0, 1.1),
        d.integer(10'000, 900'000), price * d.uniform(1e6, 5e7), news ? "true" : "false");
    if (news) {
      const auto keyword = [&] { return KEYWORDS[static_cast<std::size_t>(d.integer(0, 5))]; };
      fmt::format_to(
          out,
          R"("breaking_news_keywords":["{}","{}"],"news_sentiment":{:.2f},"latest_news_ts":"{}","news_headline":"{}","is_contract_news":false,"subscription_type":"premium",)",
          keyword(), keyword(), d.uniform(-1, 1),
          rfc3339(now - std::chrono::minutes(d.integer(1, 90))),
          fmt::format(fmt::runtime(HEADLINES[static_cast<std::size_t>(d.integer(0, 3))]),
                      company.name));
    }
    if (d.chance(0.1)) {
      fmt::format_to(out, R"("reverse_split_date":"{}",)",
                     rfc3339(now - std::chrono::hours(24 * d.integer(3, 40))));
    }
  }
  fmt::format_to(
      out,
      R"("symbol":"{}","timestamp":"{}","alert_type":"{}","price":{:.2f},"volume":{},"volume_ratio":{:.1f},"session":"regular","details":{})",
      symbol, rfc3339(now), kind_name(options.kind), price, d.integer(50'000, 20'000'000),
      d.uniform(0.8, 14.0), details(d, options.kind, price, now));
  if (options.with_optional_fields) fmt::format_to(out, R"(,"data_source":"polygon")");
  body += '}';
  return body;
}

std::string random_sample_body(std::mt19937_64& rng, std::chrono::system_clock::time_point now) {
  Draw d{rng};
  SampleOptions options;
  options.kind = static_cast<SampleKind>(d.integer(0, SAMPLE_KIND_COUNT - 1));
  const double tier = d.uniform(0, 1);
  options.tier = tier < 0.2 ? 'A' : tier < 0.6 ? 'B' : 'C';
  options.with_optional_fields = d.chance(0.8);
  return sample_body(rng, now, options);
}

}  // namespace orlenta::testing
