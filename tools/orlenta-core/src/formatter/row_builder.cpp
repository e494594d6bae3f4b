// AlertRow::from_enriched and AlertRow::from_evaluated.
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "orlenta_core/alert_row.hpp"
#include "orlenta_core/number_text.hpp"
#include "orlenta_core/row_figures.hpp"
#include "platform_time/format.hpp"
#include "platform_time/zone.hpp"
#include "quorbinet_types_alerts/enriched_alert.hpp"
#include "quorbinet_types_alerts/evaluated_alert.hpp"

namespace orlenta::core {

namespace {

namespace qt = quorbinet::types;
using Details = qt::AlertDetails;

// The single-character code and display name of an alert type.
struct Kind {
  char32_t code;
  std::string_view display;
};

Kind kind_of(qt::AlertType type) {
  switch (type) {
    case qt::AlertType::HodBreak:
      return {U'H', "HOD Break"};
    case qt::AlertType::LodBreak:
      return {U'L', "LOD Break"};
    case qt::AlertType::VolumeAcceleration:
      return {U'V', "Volume Accel"};
    case qt::AlertType::TopReversal:
      return {U'T', "Top Reversal"};
    case qt::AlertType::BottomReversal:
      return {U'B', "Bottom Reversal"};
    case qt::AlertType::Squeeze:
      break;
  }
  // Reached for Squeeze, which breaks out of the switch, and for any value matching none of the
  // cases.
  return {U'S', "Squeeze"};
}

std::string level_text(double level) {
  std::string text = "Lvl: $";
  append_fixed(text, level, 2);
  return text;
}

// Only the count is shown: three signals give "3 signals". The reversal branches keep the list
// itself in reversal_signals.
std::string signals_text(const std::vector<std::string>& signals) {
  return fmt::format("{} signals", signals.size());
}

// The payload's own figures: details text, move, bar time and the high-of-day extras.
void apply_payload(const Details& details, const qt::EnrichedAlert& enriched, AlertRow& row) {
  const qt::Alert& alert = enriched.alert;
  const double price = alert.price;
  // Exactly one branch runs, chosen by the payload's type. Row fields a branch does not set keep
  // what the fresh row in from_enriched had.
  std::visit(
      [&](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        // Only this branch fills the break count, acceleration, break velocity and move-from-close
        // fields.
        if constexpr (std::is_same_v<P, Details::HodBreak>) {
          row.details = level_text(payload.previous_hod);
          // Price 10.40 over a previous high of 10.00 gives 0.40. The percent is taken from the
          // payload, not recomputed.
          row.move_amount = price - payload.previous_hod;
          row.move_percent = payload.percent_above_hod;
          if (payload.bar_timestamp)
            row.bar_timestamp = platform::time::to_local(*payload.bar_timestamp);
          row.break_count = payload.break_count;
          row.acceleration_ratio = payload.acceleration_ratio;
          row.break_velocity =
              break_velocity(payload.break_count, payload.first_break_ts, alert.timestamp);
          row.move_from_close = move_from_close(price, enriched.previous_close);
        } else if constexpr (std::is_same_v<P, Details::LodBreak>) {
          row.details = level_text(payload.previous_lod);
          // This equals price minus the low, so 9.80 under a low of 10.00 gives -0.20. The percent
          // is negated to match the downward move.
          row.move_amount = -(payload.previous_lod - price);
          row.move_percent = -payload.percent_below_lod;
          if (payload.bar_timestamp)
            row.bar_timestamp = platform::time::to_local(*payload.bar_timestamp);
        } else if constexpr (std::is_same_v<P, Details::VolumeAcceleration>) {
          row.details = format_fixed(payload.acceleration_ratio, 1) + "x accel";
          // No amount is shown. A missing price change counts as 0%.
          row.move_amount = 0.0;
          row.move_percent = payload.price_change_pct.value_or(0.0);
          if (payload.bar_timestamp)
            row.bar_timestamp = platform::time::to_local(*payload.bar_timestamp);
        } else if constexpr (std::is_same_v<P, Details::TopReversal>) {
          row.details = signals_text(payload.signals);
          // Measured from the high of day, while the percent is measured from the recent low, so
          // the two figures have different bases.
          row.move_amount = price - payload.hod;
          row.move_percent = payload.gain_from_recent_low_pct;
          row.reversal_signals = payload.signals;
        } else if constexpr (std::is_same_v<P, Details::BottomReversal>) {
          row.details = signals_text(payload.signals);
          // The low minus the price, so a price above the low gives a negative move.
          row.move_amount = payload.lod - price;
          row.move_percent = -payload.decline_from_recent_high_pct;
          row.reversal_signals = payload.signals;
        } else {
          // A payload type with no branch of its own fails to compile here.
          static_assert(std::is_same_v<P, Details::Squeeze>);
          // Apex 4 bars with a 1.37 spread gives "apex 4b, 1.4% spread".
          row.details = fmt::format("apex {}b, ", payload.apex_bars);
          append_fixed(row.details, payload.spread_pct, 1);
          row.details += "% spread";
          // Apex minus price, the opposite order to the high-of-day branch.
          row.move_amount = payload.apex_price - price;
          row.move_percent = payload.apex_vs_vwap_pct;
        }
      },
      details.value);
}

}  // namespace

// Fills the alert's own fields, then the payload figures, then the enrichment data. It ends with a
// Caution recommendation and zero confidence for a row that has no evaluation.
AlertRow AlertRow::from_enriched(const qt::EnrichedAlert& enriched) {
  const qt::Alert& alert = enriched.alert;
  const Kind kind = kind_of(alert.alert_type);

  AlertRow row;
  row.timestamp = platform::time::to_local(alert.timestamp);
  row.symbol = alert.symbol;
  row.alert_type = alert.alert_type;
  row.alert_type_code = kind.code;
  row.alert_type_display = kind.display;
  row.price = alert.price;
  row.volume = alert.volume;
  row.volume_display = format_volume(alert.volume);
  row.volume_ratio = alert.volume_ratio;
  row.tier = enriched.quality_tier;
  row.tier_display = qt::name(enriched.quality_tier);
  apply_payload(alert.details, enriched, row);

  row.country = enriched.country;
  row.float_display = core::float_display(enriched.float_shares, enriched.short_percent);
  row.float_shares = enriched.float_shares;
  row.short_percent = enriched.short_percent;
  row.reverse_split_date = enriched.reverse_split_date;
  // Without a market cap the display field is left as constructed.
  if (enriched.market_cap) row.market_cap_display = format_market_cap(*enriched.market_cap);
  row.company_name = enriched.company_name;
  row.sector = enriched.sector;
  row.industry = enriched.industry;
  row.data_source = alert.data_source;

  row.recommendation = qt::TradeRecommendation::Caution;
  row.confidence_score = 0.0;

  if (enriched.breaking_news_keywords)
    row.breaking_news_keywords = *enriched.breaking_news_keywords;
  // A missing breaking-news flag counts as false.
  row.has_breaking_news = enriched.has_breaking_news.value_or(false);
  row.news_sentiment = enriched.news_sentiment;
  if (enriched.latest_news_ts) {
    // Kept as UTC RFC 3339 text, unlike the row's other timestamps, which are converted to local
    // time.
    row.latest_news_ts = platform::time::format_rfc3339_utc(*enriched.latest_news_ts);
  }
  row.news_headline = enriched.news_headline;
  row.subscription_type = enriched.subscription_type;
  return row;
}

// Builds the enriched row first, then overwrites its placeholder recommendation and confidence, so
// those defaults never reach an evaluated row.
AlertRow AlertRow::from_evaluated(const qt::EvaluatedAlert& evaluated) {
  AlertRow row = from_enriched(evaluated.enriched);
  row.recommendation = evaluated.recommendation;
  row.confidence_score = evaluated.confidence_score;
  row.historical_win_rate = evaluated.historical_win_rate;
  row.sample_size = evaluated.sample_size;
  row.reasoning = evaluated.reasoning;
  return row;
}

}  // namespace orlenta::core
