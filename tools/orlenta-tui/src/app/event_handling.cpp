/*
 * Decides which keys end the run and passes each alert event to the table. handle_event visits the
 * event's payload variant with EventHandler, which holds only a reference to the display.
 * Evaluated alerts are turned into rows, ready rows are moved in as they are, and breaking news
 * becomes a headline update for its symbol.
 */
#include "event_handling.hpp"

#include "platform_time/format.hpp"

namespace orlenta::tui {

using platform::terminal::Key;
using platform::terminal::KeyKind;
using platform::terminal::Modifier;

bool is_quit_key(const platform::terminal::KeyEvent& key) {
  if (key.kind != KeyKind::Press) return false;
  if (key.code.key == Key::Esc) return true;
  if (key.code.key != Key::Char) return false;
  const char32_t c = key.code.ch;
  // Control counts only with a lower-case c, so Ctrl with an upper-case C is not a quit key, while
  // q and Q quit with any modifiers.
  return c == U'q' || c == U'Q' || (c == U'c' && key.mods.contains(Modifier::Control));
}

namespace {

struct EventHandler {
  TerminalDisplay& display;

  void operator()(core::AlertEvent::Alert& event) const {
    display.add_alert(core::AlertRow::from_evaluated(event.alert));
  }
  void operator()(core::AlertEvent::Row& event) const { display.add_alert(std::move(event.row)); }
  void operator()(core::AlertEvent::News& event) const {
    const auto& context = event.context;
    // News without the breaking flag is dropped; with the flag but no articles, the placeholder
    // headline is shown with no time.
    if (!context.has_breaking_news) return;
    std::string headline = "Breaking news available";
    std::optional<std::string> news_time;
    if (!context.articles.empty()) {
      headline = context.articles.front().headline;
      news_time = platform::time::format_rfc3339_utc(context.articles.front().article_time);
    }
    display.update_news_context(context.symbol, headline, news_time, context.keywords,
                                context.news_sentiment);
  }
  void operator()(const core::AlertEvent::Connected&) const {}
  void operator()(const core::AlertEvent::Disconnected&) const {}
  void operator()(const core::AlertEvent::Error&) const {}
};

}  // namespace

void handle_event(TerminalDisplay& display, core::AlertEvent event) {
  std::visit(EventHandler{display}, event.payload);
}

}  // namespace orlenta::tui
