#include "orlenta_tui/display.hpp"

#include <fmt/format.h>

#include <utility>

#include "orlenta_core/number_text.hpp"
#include "orlenta_tui/screen_text.hpp"
#include "platform_ansi/codes.hpp"
#include "platform_time/format.hpp"
#include "platform_time/zone.hpp"

namespace orlenta::tui {
namespace {

using core::append_fixed;
using quorbinet::types::AlertType;
using quorbinet::types::QualityTier;

namespace ansi = platform::ansi;
using ansi::BOLD;
using ansi::CYAN;
using ansi::DIM;
using ansi::RESET;

// The table's palette: the bright colours, but for the frame's plain cyan.
constexpr std::string_view RED = ansi::BRIGHT_RED;
constexpr std::string_view GREEN = ansi::BRIGHT_GREEN;
constexpr std::string_view YELLOW = ansi::BRIGHT_YELLOW;
constexpr std::string_view BLUE = ansi::BRIGHT_BLUE;
constexpr std::string_view MAGENTA = ansi::BRIGHT_MAGENTA;

// Every drawn line starts at its first column, erased, whatever stood there before.
constexpr ansi::Sequence LINE_START_SEQUENCE{"\r", ansi::ERASE_LINE};
constexpr std::string_view LINE_START = LINE_START_SEQUENCE.view();
constexpr std::string_view DASH = "─";
constexpr std::size_t INNER_WIDTH = 100;

std::string_view type_colour(AlertType type) {
  switch (type) {
    case AlertType::HodBreak:
      return GREEN;
    case AlertType::LodBreak:
      return RED;
    case AlertType::VolumeAcceleration:
      return BLUE;
    case AlertType::TopReversal:
      return MAGENTA;
    case AlertType::BottomReversal:
      return CYAN;
    case AlertType::Squeeze:
      break;
  }
  return YELLOW;
}

std::string_view tier_colour(QualityTier tier) {
  switch (tier) {
    case QualityTier::A:
      return GREEN;
    case QualityTier::B:
      return YELLOW;
    case QualityTier::C:
      break;
  }
  return DIM;
}

std::string_view sentiment_colour(std::optional<float> sentiment) {
  if (sentiment && *sentiment >= 0.7f) return GREEN;
  if (sentiment && *sentiment <= -0.7f) return RED;
  return YELLOW;
}

void append_repeated(std::string& out, std::string_view text, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i)
    out += text;
}

void append_char(std::string& out, char32_t c) {
  append_safe(out, platform::text::encode(c).view());
}

// The framed line around a body: border, blank, body, border.
void append_boxed(std::string& frame, std::string_view body) {
  frame += LINE_START;
  frame += CYAN;
  frame += "│";
  frame += RESET;
  frame += ' ';
  frame += body;
  frame += CYAN;
  frame += "│";
  frame += RESET;
  frame += '\n';
}

std::string news_text(const core::AlertRow& row) {
  std::string text;
  if (row.has_breaking_news && !row.breaking_news_keywords.empty()) {
    std::string joined;
    for (const auto& keyword : row.breaking_news_keywords) {
      if (!joined.empty()) joined += ',';
      joined += keyword;
    }
    if (joined.size() > 12) {
      std::string cut(first_chars(joined, 9));
      cut += "...";
      append_padded_right(text, first_chars(cut, 12), 12);
    } else {
      append_padded_right(text, joined, 12);
    }
  } else {
    text.assign(12, ' ');
  }
  return text;
}

std::string details_text(const core::AlertRow& row) {
  std::string company = row.company_name ? cut_with_ellipsis(*row.company_name, 30) : "--";
  std::string sector_industry;
  if (row.sector && row.industry) {
    sector_industry = cut_with_ellipsis(*row.sector + "/" + *row.industry, 35);
  } else if (row.sector) {
    sector_industry = *row.sector;
  } else if (row.industry) {
    sector_industry = *row.industry;
  } else {
    sector_industry = "--";
  }
  const std::string_view source = row.data_source ? std::string_view(*row.data_source) : "--";
  return cut_with_ellipsis(fmt::format("{} | {} | {}", company, sector_industry, source), 85);
}

}  // namespace

TerminalDisplay::TerminalDisplay(const core::Config& config, ScreenWriter& out, ScreenWriter& err,
                                 Clock now)
    : max_alerts_(config.display.max_alerts),
      display_lines_(config.display.display_lines),
      audio_alerts_(config.display.audio_alerts),
      display_mode_(config.display.display_mode),
      min_tier_(config.min_quality_tier()),
      out_(out),
      err_(err),
      now_(std::move(now)) {}

void TerminalDisplay::print_header() {
  std::string legend;
  fmt::format_to(std::back_inserter(legend), "{}Orlenta{}\n", BOLD, RESET);
  fmt::format_to(std::back_inserter(legend), "{}Monitoring: quorbinet.alerts.evaluated{}\n", DIM,
                 RESET);
  legend += '\n';
  fmt::format_to(std::back_inserter(legend), "{}Alert Types:{}\n", DIM, RESET);
  fmt::format_to(std::back_inserter(legend),
                 "  {}H{} HOD Break  {}L{} LOD Break  {}V{} Vol Accel  {}T{} Top Rev  {}B{} Bot "
                 "Rev  {}S{} Squeeze\n",
                 GREEN, RESET, RED, RESET, BLUE, RESET, MAGENTA, RESET, CYAN, RESET, YELLOW, RESET);
  legend += '\n';
  fmt::format_to(std::back_inserter(legend), "{}Quality Tiers:{}\n", DIM, RESET);
  fmt::format_to(std::back_inserter(legend), "  {}A{} High  {}B{} Medium  {}C{} Low\n", GREEN,
                 RESET, YELLOW, RESET, DIM, RESET);
  legend += '\n';
  fmt::format_to(std::back_inserter(legend), "{}Columns:{}\n", DIM, RESET);
  legend += "  RS = Reverse Split Date (if recent)\n";
  legend += "  NEWS = Breaking News Keywords\n";
  legend += '\n';
  err_.write(legend);
  out_.write(std::string(region_lines(), '\n'));
}

void TerminalDisplay::render() {
  std::string frame;
  append_frame(frame);
  out_.write(frame);
}

void TerminalDisplay::render_in_new_region() {
  std::string frame(region_lines(), '\n');
  append_frame(frame);
  out_.write(frame);
}

void TerminalDisplay::append_frame(std::string& frame) const {
  const std::uint64_t drawn = std::min<std::uint64_t>(display_lines_, alerts_.size());
  frame.reserve(frame.size() + static_cast<std::size_t>(region_lines()) * 160 + 64);

  frame += ansi::cursor_up(region_lines()).view();
  frame += LINE_START;
  frame += '\n';

  frame += LINE_START;
  frame += CYAN;
  frame += "┌─ ALERTS ";
  append_repeated(frame, DASH, 91);
  frame += "┐";
  frame += RESET;
  frame += '\n';

  std::string header;
  fmt::format_to(std::back_inserter(header),
                 "{}(ALRT)      T {:6} {:>8} {:>8} {:>14} {:>3} {:>11} {:>5} T {:>8} {:12}{}", DIM,
                 "SYMBOL", "PRICE", "MOVE%", "VOLUME", "CTY", "FLOAT", "RS", "BARTIME", "NEWS",
                 RESET);
  append_boxed(frame, header);

  for (std::uint64_t i = 0; i < drawn; ++i)
    append_row(frame, alerts_[i]);

  const std::uint64_t padding = (display_lines_ - drawn) << static_cast<unsigned>(display_mode_);
  for (std::uint64_t i = 0; i < padding; ++i) {
    frame += LINE_START;
    frame += CYAN;
    frame += "│";
    frame.append(INNER_WIDTH, ' ');
    frame += "│";
    frame += RESET;
    frame += '\n';
  }

  append_footer(frame);
}

void TerminalDisplay::append_row(std::string& frame, const core::AlertRow& row) const {
  std::string body;
  body.reserve(160);
  body += DIM;
  body += '(';
  body += platform::time::format_local_hms(row.timestamp);
  body += ')';
  body += RESET;
  body += "  ";
  body += type_colour(row.alert_type);
  append_char(body, row.alert_type_code);
  body += RESET;
  body += ' ';
  body += tier_colour(row.tier);
  append_padded_right(body, row.symbol, 6);
  body += RESET;
  body += ' ';

  std::string cell = "$";
  append_fixed(cell, row.price, 2);
  append_padded_left(body, cell, 8);
  body += ' ';

  cell.clear();
  append_fixed(cell, row.move_percent, 2, true);
  cell += '%';
  append_padded_left(body, cell, 8);
  body += ' ';

  cell.clear();
  append_padded_left(cell, row.volume_display, 6);
  cell += '(';
  std::string ratio;
  if (row.volume_ratio >= 999.95) {
    ratio = ">999";
  } else {
    append_fixed(ratio, row.volume_ratio, 1);
  }
  append_padded_left(cell, ratio, 5);
  cell += "x)";
  append_padded_left(body, cell, 14);
  body += ' ';

  append_padded_left(body, row.country ? std::string_view(*row.country) : "---", 3);
  body += ' ';
  append_padded_left(body, row.float_display ? std::string_view(*row.float_display) : "--", 11);
  body += ' ';
  if (row.reverse_split_date) {
    body += platform::time::format_utc_month_day(*row.reverse_split_date);
  } else {
    body += "     ";
  }
  body += ' ';
  body += tier_colour(row.tier);
  append_safe(body, row.tier_display);
  body += RESET;
  body += ' ';
  body += DIM;
  body += row.bar_timestamp ? platform::time::format_local_hms(*row.bar_timestamp) : "--------";
  body += RESET;
  body += ' ';
  body += news_text(row);
  append_boxed(frame, body);

  if (display_mode_ != core::DisplayMode::Standard) return;
  body.clear();
  if (row.has_breaking_news) {
    body.append(14, ' ');
    body += sentiment_colour(row.news_sentiment);
    body += ">> ";
    const std::string headline =
        cut_with_ellipsis(row.news_headline ? std::string_view(*row.news_headline)
                                            : std::string_view("Breaking news available"),
                          82);
    append_padded_right(body, headline, 82);
    body += RESET;
  } else {
    body += DIM;
    body.append(14, ' ');
    append_padded_right(body, details_text(row), 85);
    body += RESET;
  }
  append_boxed(frame, body);
}

void TerminalDisplay::append_footer(std::string& frame) const {
  const std::string text =
      fmt::format(" {} - {} alerts ({}) - q ",
                  platform::time::format_local_hms(platform::time::to_local(now_())),
                  alerts_.size(), core::name(display_mode_));
  const std::size_t chars = char_count(text);
  const std::size_t fill = chars > INNER_WIDTH ? 0 : INNER_WIDTH - chars;
  frame += LINE_START;
  frame += CYAN;
  frame += "└";
  append_repeated(frame, DASH, fill / 2);
  frame += DIM;
  frame += text;
  frame += CYAN;
  append_repeated(frame, DASH, fill - fill / 2);
  frame += "┘";
  frame += RESET;
  frame += '\n';
}

void TerminalDisplay::add_alert(core::AlertRow row) {
  if (static_cast<int>(row.tier) > static_cast<int>(min_tier_)) return;
  if (audio_alerts_ && row.tier == QualityTier::A) out_.write(ansi::BELL);
  alerts_.push_front(std::move(row));
  while (alerts_.size() > max_alerts_)
    alerts_.pop_back();
  render();
}

void TerminalDisplay::update_news_context(std::string_view symbol, std::string_view headline,
                                          const std::optional<std::string>& news_time,
                                          const std::vector<std::string>& keywords,
                                          std::optional<float> sentiment) {
  bool matched = false;
  for (auto& row : alerts_) {
    if (row.symbol != symbol) continue;
    matched = true;
    row.has_breaking_news = true;
    row.news_headline = std::string(headline);
    row.latest_news_ts = news_time;
    row.breaking_news_keywords = keywords;
    if (sentiment) row.news_sentiment = sentiment;
  }
  if (matched) render();
}

void TerminalDisplay::clear() {
  const std::uint64_t lines = region_lines();
  const auto up = ansi::cursor_up(lines);
  std::string erase = fmt::format("{}\r", up.view());
  for (std::uint64_t i = 0; i < lines; ++i)
    fmt::format_to(std::back_inserter(erase), "{}\n", ansi::ERASE_LINE);
  fmt::format_to(std::back_inserter(erase), "{}\r", up.view());
  out_.write(erase);
}

}  // namespace orlenta::tui
