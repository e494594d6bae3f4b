#include "sample_alerts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string_view>
#include <vector>

namespace orlenta::testing {
namespace {

using std::chrono::system_clock;

struct Company {
  std::string_view symbol;
  std::string_view name;
  std::string_view sector;
  std::string_view industry;
  std::string_view country;
  double base_price;
  double float_millions;  // shares in the float
};

constexpr std::array<Company, 16> COMPANIES = {{
    {"NWTX", "Northwind Therapeutics Inc.", "Healthcare", "Biotechnology", "US", 4.1, 12.3},
    {"HFLG", "Harbor Freight Logistics Holdings Corp.", "Industrials",
     "Integrated Freight & Logistics", "US", 17.0, 48.0},
    {"QBIT", "Qubit Dynamics Corp.", "Technology", "Semiconductors", "US", 1.3, 96.5},
    {"LSLR", "Lumen Solar Holdings Ltd.", "Energy", "Solar", "CN", 9.5, 4.2},
    {"CBRM", "Cobalt Ridge Mining Corp.", "Basic Materials", "Other Industrial Metals & Mining",
     "CA", 5.2, 61.7},
    {"VDSY", "Vantage Data Systems, Inc.", "Technology", "Software - Infrastructure", "US", 42.0,
     155.0},
    {"ORCA", "Orca Marine Biosciences Ltd.", "Healthcare",
     "Drug Manufacturers - Specialty & Generic", "IL", 2.7, 7.9},
    {"PLSM", "Plasma Grid Technologies Inc.", "Utilities", "Utilities - Renewable", "US", 12.4,
     33.1},
    {"KITE", "Kite Aerial Robotics Corp.", "Industrials", "Aerospace & Defense", "US", 7.8, 21.4},
    {"BRZN", "Brazen Foods Group S.A.", "Consumer Defensive", "Packaged Foods", "BR", 3.3, 88.0},
    {"ZEPH", "Zephyr Mobility Ltd.", "Consumer Cyclical", "Auto Manufacturers", "GB", 23.6, 240.0},
    {"MNTA", "Manta Payments Inc.", "Financial Services", "Credit Services", "US", 61.0, 310.0},
    {"NRDL", "Nordlys Énergie SA", "Utilities", "Utilities - Independent Power Producers", "FR",
     6.4, 18.6},
    {"MPOA", "Münchner Präzisionsoptik AG", "Technology", "Scientific & Technical Instruments",
     "DE", 14.2, 9.4},
    {"SNTL", "Sentinel Cyber Defense Holdings, Inc.", "Technology", "Software - Application", "US",
     0.84, 142.0},
    {"AURX", "Aurora Regenerative Medicine Corp.", "Healthcare", "Biotechnology", "US", 0.46, 27.5},
}};

// A breaking-news story: its headline ({} is the company name), the keywords the news service
// matched in it, and the tone it usually carries.
struct Story {
  std::string_view headline;
  std::array<std::string_view, 5> keywords;  // empty entries unused
  double sentiment;
  bool contract;
};

constexpr std::array<Story, 10> STORIES = {{
    {"{} Announces Positive Topline Results from Pivotal Phase 3 Trial, Meeting Primary and All "
     "Key Secondary Endpoints",
     {"PHASE 3", "TOPLINE", "TRIAL", "ENDPOINT", ""},
     0.74,
     false},
    {"{} Receives FDA Approval for Its Lead Candidate in Treatment-Resistant Patients",
     {"FDA", "APPROVAL", "", "", ""},
     0.81,
     false},
    {"{} Enters into Definitive Agreement to Be Acquired for $8.40 per Share in Cash, a 62% "
     "Premium to Friday's Close",
     {"ACQUISITION", "DEFINITIVE AGREEMENT", "PREMIUM", "MERGER", ""},
     0.88,
     false},
    {"{} Awarded $214 Million Multi-Year Contract by U.S. Department of Defense for "
     "Next-Generation Systems",
     {"CONTRACT", "DEPARTMENT OF DEFENSE", "AWARDED", "", ""},
     0.69,
     true},
    {"{} Reports Record Fourth-Quarter Revenue of $48.2 Million, Up 137% Year over Year, and "
     "Raises Full-Year Guidance",
     {"EARNINGS", "RECORD REVENUE", "GUIDANCE", "", ""},
     0.63,
     false},
    {"{} Announces Pricing of $25 Million Registered Direct Offering Priced At-the-Market",
     {"OFFERING", "REGISTERED DIRECT", "PRICING", "", ""},
     -0.58,
     false},
    {"{} Signs Strategic Partnership with Top-10 Global Pharmaceutical Company, Receives $40 "
     "Million Upfront Payment",
     {"PARTNERSHIP", "UPFRONT", "LICENSE", "", ""},
     0.71,
     false},
    {"{} Granted U.S. Patent Covering Its \"Solid-State\" Battery Platform Through 2043",
     {"PATENT", "GRANTED", "", "", ""},
     0.42,
     false},
    {"{} Board Authorizes $50 Million Share Repurchase Program",
     {"BUYBACK", "REPURCHASE", "", "", ""},
     0.35,
     false},
    {"{} Receives Nasdaq Notice Regarding Minimum Bid Price Requirement; Plans Reverse Split",
     {"NASDAQ NOTICE", "DELISTING", "REVERSE SPLIT", "", ""},
     -0.66,
     false},
}};

std::size_t keyword_count(const Story& story) {
  return static_cast<std::size_t>(
      std::find(story.keywords.begin(), story.keywords.end(), std::string_view()) -
      story.keywords.begin());
}

std::string rfc3339(system_clock::time_point time) {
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
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(integer(0, N - 1))];
  }
};

// A quoted price as the feed gives it: cents, or hundredths of a cent below one dollar.
double quote(double price) {
  const double scale = price < 1.0 ? 10'000.0 : 100.0;
  return std::round(price * scale) / scale;
}

std::string millions(double shares) {
  return shares >= 1e9 ? fmt::format("{:.2f}B", shares / 1e9)
                       : fmt::format("{:.1f}M", shares / 1e6);
}

// One flat JSON object written key by key; numbers in their shortest exact form, as the
// producers' serializer writes computed figures.
class ObjectWriter {
 public:
  ObjectWriter() { text_.reserve(3072); }

  void text(std::string_view key, std::string_view value) {
    name(key);
    quoted(value);
  }
  template <class T>
  void number(std::string_view key, T value) {
    name(key);
    fmt::format_to(std::back_inserter(text_), "{}", value);
  }
  void fixed(std::string_view key, double value, int digits) {
    name(key);
    fmt::format_to(std::back_inserter(text_), "{:.{}f}", value, digits);
  }
  void boolean(std::string_view key, bool value) {
    name(key);
    text_ += value ? "true" : "false";
  }
  void null(std::string_view key) {
    name(key);
    text_ += "null";
  }
  void texts(std::string_view key, const std::vector<std::string>& values) {
    name(key);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) text_ += ',';
      quoted(values[i]);
    }
    text_ += ']';
  }
  void raw(std::string_view key, std::string_view json) {
    name(key);
    text_ += json;
  }
  std::string finish() && {
    text_ += text_.empty() ? "{}" : "}";
    return std::move(text_);
  }

 private:
  void name(std::string_view key) {
    text_ += text_.empty() ? '{' : ',';
    quoted(key);
    text_ += ':';
  }
  void quoted(std::string_view value) {
    text_ += '"';
    for (const char c : value) {
      if (static_cast<unsigned char>(c) < 0x20) {
        fmt::format_to(std::back_inserter(text_), "\\u{:04x}", static_cast<unsigned>(c));
        continue;
      }
      if (c == '"' || c == '\\') text_ += '\\';
      text_ += c;
    }
    text_ += '"';
  }
  std::string text_;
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

// The evaluator's scored rules: one reasoning line per rule, their points summed.
struct Reasoning {
  std::vector<std::string> lines;
  int points = 0;
  template <class... Args>
  void add(int rule_points, fmt::format_string<Args...> format, Args&&... args) {
    points += rule_points;
    lines.push_back(fmt::format("{:+d} ", rule_points) +
                    fmt::format(format, std::forward<Args>(args)...));
  }
};

constexpr std::array<std::string_view, 6> TOP_SIGNALS = {"lower_high",     "volume_climax",
                                                         "rsi_divergence", "shooting_star",
                                                         "vwap_rejection", "bearish_engulfing"};
constexpr std::array<std::string_view, 6> BOTTOM_SIGNALS = {
    "higher_low",          "vwap_reclaim",        "hammer",
    "volume_capitulation", "rsi_oversold_bounce", "bullish_engulfing"};

std::vector<std::string> some_signals(Draw& d, const std::array<std::string_view, 6>& all) {
  const auto count = static_cast<std::size_t>(d.integer(2, static_cast<std::int64_t>(all.size())));
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string signal_list(const std::vector<std::string>& signals) {
  std::string text;
  for (const auto& signal : signals) {
    if (!text.empty()) text += ", ";
    text += signal;
  }
  return text;
}

// The kind's payload and its reasoning lines. Optional payload keys only when `full`.
std::string details(Draw& d, SampleKind kind, double price, std::string_view symbol,
                    system_clock::time_point now, bool full, Reasoning& why) {
  ObjectWriter o;
  o.text("type", kind_name(kind));
  const std::string bar = rfc3339(now - std::chrono::seconds(d.integer(0, 59)));
  switch (kind) {
    case SampleKind::HodBreak: {
      const double hod = quote(price * d.uniform(0.97, 0.995));
      const std::int64_t breaks = d.integer(1, 6);
      const double above = (price - hod) / hod * 100;
      o.number("previous_hod", hod);
      o.number("percent_above_hod", above);
      o.number("break_count", breaks);
      why.add(breaks == 1 ? 3 : 2, "Break #{} of the high of the day at {}, {:.2f}% through",
              breaks, hod, above);
      if (full) {
        const double acceleration = d.uniform(1.0, 4.0);
        o.text("bar_timestamp", bar);
        o.text("first_break_ts", rfc3339(now - std::chrono::seconds(d.integer(30, 900))));
        o.number("acceleration_ratio", acceleration);
        why.add(acceleration >= 2 ? 2 : 0, "Break accelerating {:.1f}x over the prior bar",
                acceleration);
      }
      break;
    }
    case SampleKind::LodBreak: {
      const double lod = quote(price * d.uniform(1.005, 1.03));
      const std::int64_t breaks = d.integer(1, 4);
      const double below = (lod - price) / lod * 100;
      o.number("previous_lod", lod);
      o.number("percent_below_lod", below);
      o.number("break_count", breaks);
      why.add(2, "Break #{} of the low of the day at {}, {:.2f}% through", breaks, lod, below);
      if (full) {
        o.text("bar_timestamp", bar);
        o.text("first_break_ts", rfc3339(now - std::chrono::seconds(d.integer(30, 900))));
      }
      break;
    }
    case SampleKind::VolumeAcceleration: {
      const std::int64_t early = d.integer(5'000, 50'000);
      const std::int64_t recent = early * d.integer(2, 8) + d.integer(0, 999);
      const double ratio = static_cast<double>(recent) / static_cast<double>(early);
      o.number("acceleration_ratio", ratio);
      o.number("early_volume_avg", early);
      o.number("recent_volume_avg", recent);
      o.number("recent_volume_total", recent * 5);
      o.number("window_seconds", 300);
      why.add(ratio >= 4 ? 3 : 1, "Volume accelerating {:.1f}x over the last 300 s ({} vs {})",
              ratio, recent, early);
      if (full) {
        const double change = d.uniform(-3.0, 6.0);
        o.number("price_change_pct", change);
        o.text("bar_timestamp", bar);
        why.add(change > 0 ? 1 : -1, "Price {} {:.2f}% across the window",
                change > 0 ? "up" : "down", std::abs(change));
      }
      break;
    }
    case SampleKind::TopReversal: {
      const double gain = d.uniform(15, 60);
      const double hod = quote(price * d.uniform(1.01, 1.08));
      const std::vector<std::string> signals = some_signals(d, TOP_SIGNALS);
      o.text("tier", gain > 40 ? "high" : "medium");
      o.number("gain_from_recent_low_pct", gain);
      o.number("hod", hod);
      o.number("hod_breaks", d.integer(1, 8));
      o.texts("signals", signals);
      std::string message =
          fmt::format("{} top reversal {:.1f}% off the high of {} after a {:.1f}% run", symbol,
                      (hod - price) / hod * 100, hod, gain);
      if (full) {
        const double rsi = d.uniform(70, 90);
        o.number("rsi", rsi);
        message += fmt::format(", RSI {:.1f}", rsi);
      }
      o.text("message", message);
      why.add(static_cast<int>(signals.size()) - 1, "Reversal signals: {}", signal_list(signals));
      why.add(gain > 40 ? -2 : 0, "Extended {:.1f}% from the recent low", gain);
      break;
    }
    case SampleKind::BottomReversal: {
      const double decline = d.uniform(10, 40);
      const double lod = quote(price * d.uniform(0.93, 0.99));
      const std::vector<std::string> signals = some_signals(d, BOTTOM_SIGNALS);
      o.text("tier", decline > 25 ? "high" : "medium");
      o.number("decline_from_recent_high_pct", decline);
      o.number("lod", lod);
      o.number("lod_breaks", d.integer(1, 5));
      o.texts("signals", signals);
      std::string message =
          fmt::format("{} bottom reversal {:.1f}% off the low of {} after a {:.1f}% decline",
                      symbol, (price - lod) / lod * 100, lod, decline);
      if (full) {
        const double rsi = d.uniform(12, 32);
        o.number("rsi", rsi);
        message += fmt::format(", RSI {:.1f}", rsi);
      }
      o.text("message", message);
      why.add(static_cast<int>(signals.size()) - 1, "Reversal signals: {}", signal_list(signals));
      break;
    }
    case SampleKind::Squeeze: {
      const std::int64_t apex_bars = d.integer(2, 9);
      const double vwap = price * d.uniform(0.97, 1.0);
      const double apex = quote(price * d.uniform(1.0, 1.02));
      const double spread = d.uniform(0.2, 1.5);
      o.number("apex_bars", apex_bars);
      o.number("apex_price", apex);
      o.number("high_slope", -d.uniform(0.005, 0.05));
      o.number("low_slope", d.uniform(0.005, 0.05));
      o.number("spread_pct", spread);
      o.number("vwap", vwap);
      o.number("apex_vs_vwap_pct", (apex - vwap) / vwap * 100);
      o.number("candles_analyzed", 30);
      o.text("shape", "symmetrical_triangle");
      o.text("message",
             fmt::format("{} squeeze: symmetrical triangle {} bars from its apex at {}, spread "
                         "{:.2f}%",
                         symbol, apex_bars, apex, spread));
      why.add(spread < 0.8 ? 2 : 1, "Triangle apex in {} bars, spread {:.2f}%", apex_bars, spread);
      why.add(apex > vwap ? 1 : -1, "Apex {:.2f}% {} VWAP {:.2f}",
              std::abs(apex - vwap) / vwap * 100, apex > vwap ? "above" : "below", vwap);
      break;
    }
  }
  return std::move(o).finish();
}

}  // namespace

std::string sample_body(std::mt19937_64& rng, system_clock::time_point now,
                        const SampleOptions& options) {
  Draw d{rng};
  const bool full = options.with_optional_fields;
  const Company& company = d.pick(COMPANIES);
  const std::string_view symbol = options.symbol.empty() ? company.symbol : options.symbol;
  const double price = quote(company.base_price * d.uniform(0.9, 1.2));
  const std::int64_t volume = d.integer(50'000, 20'000'000);
  const double volume_ratio = d.uniform(0.8, 14.0);
  const char* recommendation = options.tier == 'A'   ? "TAKE"
                               : options.tier == 'B' ? "CAUTION"
                                                     : "PASS";

  Reasoning why;
  why.add(volume_ratio >= 5   ? 3
          : volume_ratio >= 2 ? 1
                              : -1,
          "Relative volume {:.1f}x the 20-day average", volume_ratio);
  const std::string payload = details(d, options.kind, price, symbol, now, full, why);

  // The enrichment, drawn first so the evaluator's lines can speak of it.
  const bool news = full && d.chance(0.35);
  const Story& story = d.pick(STORIES);
  const double previous_close = quote(price * d.uniform(0.8, 1.0));
  const double gap = d.uniform(-8, 25);
  // The enrichment has no company figures for some symbols.
  const bool fundamentals = d.chance(0.8);
  const double float_shares = company.float_millions * 1e6 * d.uniform(0.95, 1.05);
  const bool has_short = d.chance(0.8);
  const double short_percent = d.uniform(1, 30);
  const double market_cap = float_shares * d.uniform(1.2, 3.0) * price;
  const bool reverse_split = d.chance(0.1);
  const auto split_date =
      std::chrono::floor<std::chrono::days>(now - std::chrono::hours(24 * d.integer(3, 40)));
  const bool has_win_rate = d.chance(0.85);
  const double win_rate = d.uniform(0.35, 0.7);
  const std::int64_t sample_size = d.integer(20, 400);
  if (full) {
    why.add(gap > 10 ? 1 : 0, "Gap {:+.1f}% from the previous close of {}", gap, previous_close);
    if (fundamentals) {
      why.add(float_shares < 20e6    ? 2
              : float_shares > 150e6 ? -1
                                     : 0,
              "Float of {} shares{}", millions(float_shares),
              has_short ? fmt::format(", {:.1f}% short interest", short_percent) : std::string());
      why.add(market_cap < 300e6 ? 1 : 0, "Market cap ${} (small-cap band below $300.0M)",
              millions(market_cap));
    } else {
      why.add(-1, "No float or market cap data for {}", symbol);
    }
    if (news)
      why.add(
          story.sentiment > 0 ? 3 : -2, "Breaking news: {} (sentiment {:+.2f})",
          fmt::join(story.keywords.begin(), story.keywords.begin() + keyword_count(story), ", "),
          story.sentiment);
    if (reverse_split) why.add(-2, "Reverse split within the last 40 days");
    if (has_win_rate)
      why.add(win_rate >= 0.55 ? 1 : 0, "Historical win rate {:.0f}% over {} similar alerts",
              win_rate * 100, sample_size);
  }
  // The evaluator's own checks, which need no enrichment.
  const double spread = d.uniform(0.05, 1.2);
  why.add(spread <= 0.5 ? 0 : -1, "Spread {:.2f}% {} the 0.50% limit", spread,
          spread <= 0.5 ? "within" : "wider than");
  const double vwap_distance = d.uniform(-4, 9);
  why.add(vwap_distance >= 0 ? 1 : -1, "Price {:.2f}% {} VWAP", std::abs(vwap_distance),
          vwap_distance >= 0 ? "above" : "below");
  if (d.chance(0.4)) why.add(-1, "Alert #{} on {} in the last 20 minutes", d.integer(2, 5), symbol);
  if (full && fundamentals && d.chance(0.4))
    why.add(1, "{} leading the market today, {:+.1f}% on average", company.sector,
            d.uniform(0.5, 3.5));
  // Confidence follows the grade; the points only nudge it.
  const double base = options.tier == 'A' ? 0.8 : options.tier == 'B' ? 0.6 : 0.35;
  const double confidence = std::clamp(base + why.points * 0.01 + d.uniform(-0.1, 0.1), 0.05, 0.98);
  why.lines.push_back(fmt::format("Scored {} points, tier {}: {} at {:.0f}% confidence", why.points,
                                  options.tier, recommendation, confidence * 100));

  ObjectWriter o;
  o.text("recommendation", recommendation);
  o.number("confidence_score", confidence);
  o.number("total_points", why.points);
  if (full) {
    if (has_win_rate) {
      o.number("historical_win_rate", win_rate);
      o.number("sample_size", sample_size);
    } else {
      o.null("historical_win_rate");
      o.null("sample_size");
    }
  }
  o.texts("reasoning", why.lines);
  o.number("evaluation_latency_us", d.integer(300, 4000));
  o.raw("quality_tier", fmt::format("\"{}\"", options.tier));
  if (full) {
    o.text("company_name", company.name);
    if (fundamentals) {
      o.text("industry", company.industry);
      o.text("sector", company.sector);
      o.number("avg_volume", d.integer(200'000, 5'000'000));
    } else {
      for (const auto key : {"industry", "sector", "avg_volume"})
        o.null(key);
    }
    o.number("gap_percent", gap);
    o.number("previous_close", previous_close);
    o.number("session_open", quote(previous_close * (1 + gap / 100)));
    if (fundamentals && has_short)
      o.number("short_percent", short_percent);
    else
      o.null("short_percent");
    if (fundamentals)
      o.number("market_cap", market_cap);
    else
      o.null("market_cap");
    o.text("country", company.country);
    if (fundamentals)
      o.number("float_shares", static_cast<std::int64_t>(float_shares));
    else
      o.null("float_shares");
    o.number("true_hod", quote(price * d.uniform(1.0, 1.1)));
    o.text("watchlist_source", d.chance(0.5) ? "premarket_gappers" : "low_float_momentum");
    if (reverse_split)
      o.text("reverse_split_date", rfc3339(split_date));
    else
      o.null("reverse_split_date");
    o.boolean("is_etf", false);
    o.fixed("shortable_indicator", has_short ? 1.0 : 0.0, 1);
    o.number("shortable_shares", has_short ? d.integer(10'000, 900'000) : 0);
    o.number("dollar_volume", price * static_cast<double>(volume));
    o.boolean("has_breaking_news", news);
    if (news) {
      const std::vector<std::string> keywords(story.keywords.begin(),
                                              story.keywords.begin() + keyword_count(story));
      o.texts("breaking_news_keywords", keywords);
      o.fixed("news_sentiment", story.sentiment + d.uniform(-0.05, 0.05), 2);
      o.text("latest_news_ts", rfc3339(now - std::chrono::minutes(d.integer(1, 90))));
      o.text("news_headline", fmt::format(fmt::runtime(story.headline), company.name));
      o.boolean("is_contract_news", story.contract);
    } else {
      for (const auto key : {"breaking_news_keywords", "news_sentiment", "latest_news_ts",
                             "news_headline", "is_contract_news"})
        o.null(key);
    }
    o.text("subscription_type", d.chance(0.7) ? "premium" : "standard");
  }
  o.text("symbol", symbol);
  o.text("timestamp", rfc3339(now));
  o.text("alert_type", kind_name(options.kind));
  o.number("price", price);
  o.number("volume", volume);
  o.number("volume_ratio", volume_ratio);
  o.text("session", "regular");
  o.raw("details", payload);
  if (full) o.text("data_source", d.chance(0.5) ? "polygon" : "alpaca");
  return std::move(o).finish();
}

std::string random_sample_body(std::mt19937_64& rng, system_clock::time_point now) {
  Draw d{rng};
  SampleOptions options;
  options.kind = static_cast<SampleKind>(d.integer(0, SAMPLE_KIND_COUNT - 1));
  const double tier = d.uniform(0, 1);
  options.tier = tier < 0.2 ? 'A' : tier < 0.6 ? 'B' : 'C';
  options.with_optional_fields = d.chance(0.8);
  return sample_body(rng, now, options);
}

}  // namespace orlenta::testing
