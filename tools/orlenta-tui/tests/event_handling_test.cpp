#include "event_handling.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include "orlenta_zone_guard/zone_guard.hpp"

#include "platform_time/rfc3339.hpp"

namespace orlenta::tui {
namespace {

using platform::terminal::Key;
using platform::terminal::KeyCode;
using platform::terminal::KeyEvent;
using platform::terminal::KeyKind;
using platform::terminal::Modifier;
using platform::terminal::Modifiers;

TEST(QuitKeys, CtrlCAndQAndEscOnPress) {
  struct Case {
    KeyEvent key;
    bool quits;
  };
  const Case cases[] = {
      {{KeyCode::character(U'q'), {}, KeyKind::Press}, true},
      {{KeyCode::character(U'Q'), Modifier::Shift, KeyKind::Press}, true},
      {{KeyCode::character(U'q'), Modifier::Alt, KeyKind::Press}, true},
      {{KeyCode::named(Key::Esc), {}, KeyKind::Press}, true},
      {{KeyCode::named(Key::Esc), Modifier::Alt, KeyKind::Press}, true},
      {{KeyCode::character(U'c'), Modifier::Control, KeyKind::Press}, true},
      {{KeyCode::character(U'c'), Modifier::Control | Modifier::Alt, KeyKind::Press}, true},
      {{KeyCode::character(U'c'), {}, KeyKind::Press}, false},
      {{KeyCode::character(U'C'), Modifier::Control, KeyKind::Press}, false},
      {{KeyCode::character(U'q'), {}, KeyKind::Release}, false},
      {{KeyCode::character(U'q'), {}, KeyKind::Repeat}, false},
      {{KeyCode::named(Key::Up), {}, KeyKind::Press}, false},
      {{KeyCode::named(Key::Enter), {}, KeyKind::Press}, false},
      {{KeyCode::function(1), {}, KeyKind::Press}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_quit_key(c.key), c.quits) << c.key;
}

class NewsEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::AlertRow row;
    row.symbol = "AMD";
    row.tier = quorbinet::types::QualityTier::A;
    display.add_alert(row);
  }

  static core::AlertEvent news(bool breaking,
                               std::vector<quorbinet::types::NewsContextArticle> articles) {
    quorbinet::types::NewsContext context;
    context.symbol = "AMD";
    context.has_breaking_news = breaking;
    context.articles = std::move(articles);
    context.keywords = {"AI"};
    context.news_sentiment = 0.8f;
    return core::AlertEvent{core::AlertEvent::News{std::move(context)}};
  }

  orlenta::testing::ZoneGuard zone{"UTC0"};
  core::Config config;
  CapturingWriter out;
  CapturingWriter err;
  TerminalDisplay display{config, out, err};
};

TEST_F(NewsEventTest, FirstArticleGivesHeadlineAndTime) {
  quorbinet::types::NewsContextArticle article;
  article.headline = "AMD wins";
  article.article_time = *platform::time::parse_rfc3339("2025-01-02T14:30:00.250Z");
  handle_event(display, news(true, {article}));
  const auto& row = display.alerts().front();
  EXPECT_TRUE(row.has_breaking_news);
  EXPECT_EQ(row.news_headline, "AMD wins");
  EXPECT_EQ(row.latest_news_ts, "2025-01-02T14:30:00.250+00:00");
  EXPECT_EQ(row.breaking_news_keywords, std::vector<std::string>{"AI"});
  EXPECT_EQ(row.news_sentiment, 0.8f);
}

TEST_F(NewsEventTest, NoArticlesGivesTheStandInHeadline) {
  handle_event(display, news(true, {}));
  EXPECT_EQ(display.alerts().front().news_headline, "Breaking news available");
  EXPECT_EQ(display.alerts().front().latest_news_ts, std::nullopt);
}

TEST_F(NewsEventTest, NoBreakingNewsChangesNothing) {
  out.clear();
  handle_event(display, news(false, {}));
  EXPECT_FALSE(display.alerts().front().has_breaking_news);
  EXPECT_EQ(out.writes(), 0u);
}

TEST_F(NewsEventTest, ConnectionEventsDrawNothing) {
  out.clear();
  handle_event(display, core::AlertEvent{core::AlertEvent::Connected{}});
  handle_event(display, core::AlertEvent{core::AlertEvent::Disconnected{}});
  handle_event(display, core::AlertEvent{core::AlertEvent::Error{"boom"}});
  EXPECT_EQ(out.writes(), 0u);
  EXPECT_EQ(display.alerts().size(), 1u);
}

}  // namespace
}  // namespace orlenta::tui
