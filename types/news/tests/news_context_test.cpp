/*
 * Checks that a news context reads the same through both roads: straight from text with
 * NewsContext::from_json, and from a value parsed first and passed to from_value. The success
 * tests build texts in object and array form, with fields out of order, unknown keys and non-UTC
 * offsets, and compare each result with one expected context. The error test gives each bad text
 * the full direct message with its line and column, and expects the buffered road to give that
 * message without the position unless a case names another.
 */
#include "quorbinet_types_news/news_context.hpp"

#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace platform::json {
// Lets gtest print a failed Result's Error as its display text in assertion messages.
inline void PrintTo(const Error& error, std::ostream* os) {
  *os << error.to_string();
}
}  // namespace platform::json

namespace quorbinet::types {
namespace {

namespace json = platform::json;
using namespace std::chrono;

// Builds a UTC instant from calendar fields to compare with parsed timestamps.
platform::time::UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return {sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}, 0};
}

// A document that does not parse returns its parse error; otherwise the value is read with
// from_value, whose errors carry no position.
json::Result<NewsContext> from_buffered(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return NewsContext::from_value(*value);
}

// The article time 14:30+02:00 is 12:30 UTC, which is what expected_context holds.
const std::string ARTICLE =
    R"({"provider":"benzinga","article_id":"a-1","headline":"Acme wins contract",)"
    R"("article_time":"2025-01-02T14:30:00+02:00","matched_keywords":["contract"]})";
// The same article as an array of its five fields in declaration order.
const std::string ARTICLE_ARRAY =
    R"(["benzinga","a-1","Acme wins contract","2025-01-02T14:30:00+02:00",["contract"]])";

NewsContext expected_context() {
  NewsContext c;
  c.symbol = "ACME";
  c.timestamp = utc(2025, 1, 2, 12, 31, 0);
  c.has_breaking_news = true;
  c.articles.push_back(
      {"benzinga", "a-1", "Acme wins contract", utc(2025, 1, 2, 12, 30, 0), {"contract"}});
  c.lookback_minutes = 60;
  c.keywords = {"contract", "award"};
  // 0.75 is exact in float, so the defaulted == can compare it with what was read.
  c.news_sentiment = 0.75f;
  return c;
}

// ASSERT returns from this helper on failure, so the comparison is skipped when a road fails to
// read.
void expect_reads(const std::string& text, const NewsContext& expected) {
  auto direct = NewsContext::from_json(text);
  ASSERT_TRUE(direct.has_value()) << text << ": " << direct.error().to_string();
  EXPECT_EQ(*direct, expected) << text;
  auto buffered = from_buffered(text);
  ASSERT_TRUE(buffered.has_value()) << text << ": " << buffered.error().to_string();
  EXPECT_EQ(*buffered, expected) << text;
}

TEST(NewsContext, ObjectAndArrayFormsGiveTheSameContext) {
  const NewsContext expected = expected_context();
  // Object form, shuffled object form whose +02:00 timestamp equals 12:31 UTC, and array form with
  // and without spaces, each nesting the article in the other form.
  const std::string texts[] = {
      R"({"symbol":"ACME","timestamp":"2025-01-02T12:31:00Z","has_breaking_news":true,"articles":[)" +
          ARTICLE +
          R"(],"lookback_minutes":60,"keywords":["contract","award"],"news_sentiment":0.75})",
      // Any order, unknown keys of any value (also repeated), an article in array form.
      R"({"x":{"deep":[{"a":null}]},"news_sentiment":0.75,"keywords":["contract","award"],)"
      R"("lookback_minutes":60,"x":1,"articles":[)" +
          ARTICLE_ARRAY +
          R"(],"has_breaking_news":true,"timestamp":"2025-01-02 14:31:00+02:00","symbol":"ACME"})",
      R"(["ACME","2025-01-02T12:31:00z",true,[)" + ARTICLE + R"(],60,["contract","award"],0.75])",
      R"( [ "ACME" , "2025-01-02T12:31:00Z" , true , [ )" + ARTICLE_ARRAY +
          R"( ] , 60 , [ "contract" , "award" ] , 0.75 ] )",
  };
  for (const auto& text : texts)
    expect_reads(text, expected);
}

TEST(NewsContext, SentimentAbsentOrNullIsNone) {
  NewsContext expected = expected_context();
  // The head below gives an empty articles list, so the expected context has none.
  expected.articles.clear();
  expected.news_sentiment.reset();
  const std::string head =
      R"({"symbol":"ACME","timestamp":"2025-01-02T12:31:00Z","has_breaking_news":true,)"
      R"("articles":[],"lookback_minutes":60,"keywords":["contract","award"])";
  expect_reads(head + "}", expected);
  expect_reads(head + R"(,"news_sentiment":null})", expected);
  // In array form the seventh element must be present, so no sentiment is written as null.
  expect_reads(R"(["ACME","2025-01-02T12:31:00Z",true,[],60,["contract","award"],null])", expected);
}

// A case's buffered message defaults to the direct text with its position cut off.
struct ErrorCase {
  std::string text;
  std::string error;          // the whole display text on the direct road
  std::string buffered = {};  // the message on the buffered road when it differs
};

// The context around one changed piece: every other field is valid.
std::string context(const std::string& symbol, const std::string& lookback,
                    const std::string& articles = "[]") {
  // Only the symbol, lookback and articles vary; keywords is empty and news_sentiment is left out.
  // Columns in the cases point at the last character of the bad value: lookback -1 ends at column
  // 109.
  return R"({"symbol":)" + symbol +
         R"(,"timestamp":"2025-01-02T12:31:00Z","has_breaking_news":true,"articles":)" + articles +
         R"(,"lookback_minutes":)" + lookback + R"(,"keywords":[]})";
}

TEST(NewsContext, ReadingErrors) {
  // An article list whose one entry lacks matched_keywords, to show an error from a nested record.
  const std::string article_without_keywords =
      R"([{"provider":"p","article_id":"a","headline":"h","article_time":"2025-01-02T12:30:00Z"}])";
  // Duplicate keys fail at the end of the repeated key, column 22 for the second symbol.
  // 4294967296 is one past the u32 maximum, so it fails as an invalid integer;
  // 18446744073709551616 is past any 64-bit integer, so it is read as a float and shown rounded.
  const ErrorCase cases[] = {
      // Missing fields are named in declaration order, at the closing brace.
      {R"({"symbol":"ACME","timestamp":"2025-01-02T12:31:00Z","has_breaking_news":true,"articles":[],"keywords":[]})",
       "missing field `lookback_minutes` at line 1 column 105"},
      {R"({"timestamp":"2025-01-02T12:31:00Z","has_breaking_news":false,"articles":[],"lookback_minutes":1})",
       "missing field `symbol` at line 1 column 97"},
      {context(R"("A")", "1", article_without_keywords),
       "missing field `matched_keywords` at line 1 column 172"},
      {R"({"symbol":"A","symbol":"A"})", "duplicate field `symbol` at line 1 column 22"},
      {R"({"news_sentiment":null,"news_sentiment":null})",
       "duplicate field `news_sentiment` at line 1 column 39"},
      // Numbers for the u32 field.
      {context(R"("A")", "-1"), "invalid value: integer `-1`, expected u32 at line 1 column 109"},
      {context(R"("A")", "4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 117"},
      {context(R"("A")", "5.0"),
       "invalid type: floating point `5.0`, expected u32 at line 1 column 110"},
      {context(R"("A")", "-0"),
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 109"},
      {context(R"("A")", "18446744073709551616"),
       "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column "
       "127"},
      {context(R"("A")", R"("60")"),
       "invalid type: string \"60\", expected u32 at line 1 column 111"},
      // Texts, booleans, lists and date-times.
      {context("null", "1"), "invalid type: null, expected a string at line 1 column 14"},
      {R"({"has_breaking_news":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 27"},
      {R"({"keywords":["a",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 18"},
      {R"({"keywords":"a"})",
       "invalid type: string \"a\", expected a sequence at line 1 column 15"},
      {R"({"articles":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"articles":[3]})",
       "invalid type: integer `3`, expected struct NewsContextArticle at line 1 column 14"},
      {R"({"timestamp":"2025-01-02T14:30:00"})", "premature end of input at line 1 column 34"},
      {R"({"timestamp":1735821000})",
       "invalid type: integer `1735821000`, expected an RFC 3339 formatted date and time string "
       "at line 1 column 23"},
      {R"({"news_sentiment":"0.5"})",
       "invalid type: string \"0.5\", expected f32 at line 1 column 23"},
      // Values that are no context at all.
      {R"("ACME")",
       "invalid type: string \"ACME\", expected struct NewsContext at line 1 column 6"},
      {"null", "invalid type: null, expected struct NewsContext at line 1 column 4"},
      // Array forms: too short, too long.
      {R"(["A","2025-01-02T12:31:00Z",true,[],60,[]])",
       "invalid length 6, expected struct NewsContext with 7 elements at line 1 column 42"},
      {R"(["A","2025-01-02T12:31:00Z",true,[],60,[],null,1])",
       "trailing characters at line 1 column 48",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["A","2025-01-02T12:31:00Z",true,[["p","a","h","2025-01-02T12:30:00Z"]],60,[],null])",
       "invalid length 4, expected struct NewsContextArticle with 5 elements at line 1 column 70"},
      {R"(["A","2025-01-02T12:31:00Z",true,[["p","a","h","2025-01-02T12:30:00Z",[],0]],60,[],null])",
       "trailing characters at line 1 column 74",
       "invalid length 6, expected 5 elements in sequence"},
  };
  for (const auto& c : cases) {
    // A 7-element array with one more element fails directly with trailing characters at that
    // element (column 48), while the buffered road sees the whole array and reports length 8.
    auto direct = NewsContext::from_json(c.text);
    ASSERT_FALSE(direct.has_value()) << c.text;
    EXPECT_EQ(direct.error().to_string(), c.error) << c.text;
    auto buffered = from_buffered(c.text);
    ASSERT_FALSE(buffered.has_value()) << c.text;
    // rfind cuts at the last position suffix, leaving just the message the buffered road should
    // give.
    const std::string direct_message = c.error.substr(0, c.error.rfind(" at line "));
    EXPECT_EQ(buffered.error().message, c.buffered.empty() ? direct_message : c.buffered) << c.text;
  }
}

}  // namespace
}  // namespace quorbinet::types
