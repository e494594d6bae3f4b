/*
 * Tests ServerMessage::from_json, which decodes a server frame tagged Alert, NewsContext, Status
 * or Ping together with its content. The shapes helper wraps one content in every accepted
 * envelope, read parses while recording any failure, and expect_errors pins the exact error text
 * including line and column. Later tests take the message's two underlying readings from
 * json_kind, a one-pass reading and an exact reading that names the first fault, and require
 * from_json to agree with the exact one even on frames damaged byte by byte. Duplicate keys, the
 * nesting limit and reading over an already held message are also covered.
 */
#include "orlenta_core/server_message.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace platform::json {
// Lets gtest print a platform::json::Error through to_string when an assertion on one fails; it
// sits in the error's own namespace so gtest's argument-dependent lookup finds it.
inline void PrintTo(const Error& error, std::ostream* os) {
  *os << error.to_string();
}
}  // namespace platform::json

namespace orlenta::core {
namespace {

// A short alert row; its trailing id and type keys lie inside the content, so they must not be
// taken as the envelope's own tag or id.
const std::string ROW =
    R"({"timestamp":"2024-03-08T14:30:00Z","symbol":"ACME","alert_type":"hod_break",)"
    R"("alert_type_code":"H","alert_type_display":"HOD Break","price":12.5,"move_amount":0.5,)"
    R"("move_percent":4.2,"volume":1500000,"volume_display":"1.5M","volume_ratio":3.5,)"
    R"("tier":"A","tier_display":"A","details":"Lvl: $12.00","recommendation":"TAKE",)"
    R"("confidence_score":0.75,"reasoning":["Clean break"],"id":17,"type":"Alert"})";
// News context in object form, with its one article written as a five-element array and a null
// sentiment that must read as absent.
const std::string NEWS =
    R"({"symbol":"ACME","timestamp":"2024-03-08T14:30:00Z","has_breaking_news":true,)"
    R"("articles":[["benzinga","a-1","Acme wins","2024-03-08T14:29:00Z",["wins"]]],)"
    R"("lookback_minutes":30,"keywords":["wins"],"news_sentiment":null})";
// The same news context as a seven-element array with the article as an object; it must read equal
// to NEWS.
const std::string NEWS_ARRAY =
    R"(["ACME","2024-03-08T14:30:00Z",true,[{"provider":"benzinga","article_id":"a-1",)"
    R"("headline":"Acme wins","article_time":"2024-03-08T14:29:00Z","matched_keywords":["wins"]}],)"
    R"(30,["wins"],null])";

// Every accepted shape of one message: both key orders, foreign keys around the two, the tag
// as a one-key object, and the array form.
std::vector<std::string> shapes(const std::string& name, const std::string& content) {
  // The variant name quoted as a JSON string, used both as a plain tag and as the key of the
  // one-key object tag.
  const std::string tag = "\"" + name + "\"";
  // The third and fourth shapes plant decoy id, x and z keys, some holding nested type and data
  // keys, which must be skipped without counting as the envelope's fields or as duplicates.
  return {
      R"({"type":)" + tag + R"(,"data":)" + content + "}",
      R"({"data":)" + content + R"(,"type":)" + tag + "}",
      R"({"id":1,"type":)" + tag + R"(,"x":{"type":"Ping","data":[1]},"data":)" + content +
          R"(,"id":"again"})",
      R"({"id":[],"data":)" + content + R"(,"x":null,"type":)" + tag + R"(,"z":{"data":0}})",
      R"({"type":{)" + tag + R"(:null},"data":)" + content + "}",
      R"({"data":)" + content + R"(,"type":{)" + tag + R"(:null}})",
      "[" + tag + "," + content + "]",
      " \n[ " + tag + " , " + content + " ] \t",
  };
}

// A failure is recorded without stopping the test, and a default ServerMessage is returned so the
// caller's loop goes on; gtest evaluates the streamed error() only when the check fails, that is
// when no value is present.
ServerMessage read(const std::string& text) {
  auto message = ServerMessage::from_json(text);
  EXPECT_TRUE(message.has_value()) << text << ": " << message.error().to_string();
  return message ? std::move(*message) : ServerMessage{};
}

TEST(ServerMessage, AlertInEveryShape) {
  for (const auto& text : shapes("Alert", ROW)) {
    auto message = read(text);
    // get_if yields null for any other variant, and the ASSERT then ends the test before alert is
    // used.
    const auto* alert = std::get_if<ServerMessage::Alert>(&message.value);
    ASSERT_NE(alert, nullptr) << text;
    EXPECT_EQ(alert->row.symbol, "ACME") << text;
    EXPECT_EQ(alert->row.price, 12.5) << text;
    EXPECT_EQ(alert->row.reasoning, std::vector<std::string>{"Clean break"}) << text;
    // Every shape must read equal to the first, plain-tag shape.
    EXPECT_EQ(message, read(shapes("Alert", ROW)[0])) << text;
  }
}

TEST(ServerMessage, NewsContextInEveryShape) {
  // Both content forms are read in every shape and compared with the object form's reading.
  for (const auto& content : {NEWS, NEWS_ARRAY}) {
    for (const auto& text : shapes("NewsContext", content)) {
      auto message = read(text);
      const auto* news = std::get_if<ServerMessage::NewsContext>(&message.value);
      ASSERT_NE(news, nullptr) << text;
      EXPECT_EQ(news->symbol, "ACME") << text;
      EXPECT_TRUE(news->has_breaking_news) << text;
      ASSERT_EQ(news->articles.size(), 1u) << text;
      EXPECT_EQ(news->articles[0].headline, "Acme wins") << text;
      EXPECT_FALSE(news->news_sentiment.has_value()) << text;
      EXPECT_EQ(message, read(shapes("NewsContext", NEWS)[0])) << text;
    }
  }
}

TEST(ServerMessage, StatusInEveryShape) {
  for (bool connected : {true, false}) {
    const std::string flag = connected ? "true" : "false";
    // The second content surrounds connected with unknown keys that the Status content must skip.
    for (const auto& content :
         {R"({"connected":)" + flag + "}", R"({"since":[1],"connected":)" + flag + R"(,"x":{}})"}) {
      for (const auto& text : shapes("Status", content)) {
        auto message = read(text);
        const auto* status = std::get_if<ServerMessage::Status>(&message.value);
        ASSERT_NE(status, nullptr) << text;
        EXPECT_EQ(status->connected, connected) << text;
      }
    }
  }
}

TEST(ServerMessage, PingWithNullOrWithoutData) {
  // Ping is accepted with a null content in every shape, and also with no data key at all, beside
  // a decoy x holding a data key, and with the one-key object tag.
  auto texts = shapes("Ping", "null");
  texts.insert(texts.end(), {R"({"type":"Ping"})", R"({"id":1,"type":"Ping","x":{"data":1}})",
                             R"({"type":{"Ping":null}})"});
  for (const auto& text : texts) {
    EXPECT_TRUE(std::holds_alternative<ServerMessage::Ping>(read(text).value)) << text;
  }
}

TEST(ServerMessage, PongText) {
  // The pong reply is compact, with no white space: 15 bytes.
  EXPECT_EQ(PONG_TEXT, R"({"type":"Pong"})");
  EXPECT_EQ(PONG_TEXT.size(), 15u);
}

struct ErrorCase {
  std::string text;
  std::string error;
};

// Each text must be refused; to_string gives the message followed by its line and column.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    auto message = ServerMessage::from_json(c.text);
    ASSERT_FALSE(message.has_value()) << c.text;
    EXPECT_EQ(message.error().to_string(), c.error) << c.text;
  }
}

TEST(ServerMessage, RefusedEnvelopes) {
  expect_errors({
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {R"("Ping")",
       "invalid type: string \"Ping\", expected adjacently tagged enum ServerMessage at line 1 "
       "column 6"},
      {"42",
       "invalid type: integer `42`, expected adjacently tagged enum ServerMessage at line 1 "
       "column 2"},
      {"{}", "missing field `type` at line 1 column 2"},
      {R"({"id":1,"x":{"type":"Ping"}})", "missing field `type` at line 1 column 28"},
      {R"({"data":null})", "missing field `type` at line 1 column 13"},
      {R"({"type":"Status"})", "missing field `data` at line 1 column 17"},
      {R"({"type":"Alert","id":2})", "missing field `data` at line 1 column 23"},
      {R"({"type":"NewsContext"})", "missing field `data` at line 1 column 22"},
      {R"({"type":"alert","data":{}})",
       "unknown variant `alert`, expected one of `Alert`, `NewsContext`, `Status`, `Ping` at "
       "line 1 column 15"},
      {R"({"data":{},"type":"alert"})",
       "unknown variant `alert`, expected one of `Alert`, `NewsContext`, `Status`, `Ping` at "
       "line 1 column 25"},
      {R"({"type":0,"data":null})", "expected value at line 1 column 9"},
      {R"({"type":null})", "expected value at line 1 column 9"},
      {R"({"type":{"Ping":1}})", "invalid type: integer `1`, expected unit at line 1 column 17"},
      // Repeated tag or content keys, wherever they stand, also with equal values.
      {R"({"type":"Ping","type":"Ping"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"Ping","data":null,"type":"Ping"})",
       "duplicate field `type` at line 1 column 33"},
      {R"({"type":"Ping","data":null,"x":1,"data":null})",
       "duplicate field `data` at line 1 column 39"},
      {R"({"data":null,"data":null,"type":"Ping"})", "duplicate field `data` at line 1 column 19"},
      {R"({"data":null,"type":"Ping","type":"Ping"})",
       "duplicate field `type` at line 1 column 33"},
      {R"({"data":null,"type":"Ping","data":null})", "duplicate field `data` at line 1 column 33"},
      // The array form.
      {"[]", "invalid length 0, expected adjacently tagged enum ServerMessage at line 1 column 2"},
      {R"(["Ping"])",
       "invalid length 1, expected adjacently tagged enum ServerMessage at line 1 column 8"},
      {R"(["Ping",null,1])", "trailing characters at line 1 column 14"},
      {R"(["Ping",null,])", "trailing comma at line 1 column 14"},
      {R"([1,null])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"([{"Ping":null},null])",
       "invalid type: map, expected variant identifier at line 1 column 1"},
      {R"(["Pong",null])",
       "unknown variant `Pong`, expected one of `Alert`, `NewsContext`, `Status`, `Ping` at line "
       "1 column 7"},
      // Only white space after the message.
      {R"({"type":"Ping"} {"type":"Ping"})", "trailing characters at line 1 column 17"},
      {R"({"type":"Ping"}x)", "trailing characters at line 1 column 16"},
      {R"({"type":"Ping","data":nul})", "expected ident at line 1 column 26"},
  });
}

// Content faults: Ping takes only null, Status needs an object with a boolean connected, and an
// alert row must be an object, its errors naming struct AlertRowWrapper.
TEST(ServerMessage, RefusedContents) {
  expect_errors({
      {R"({"type":"Ping","data":{}})",
       "invalid type: map, expected unit variant ServerMessage::Ping at line 1 column 24"},
      {R"({"type":"Ping","data":[]})",
       "invalid type: sequence, expected unit variant ServerMessage::Ping at line 1 column 24"},
      {R"({"data":{},"type":"Ping"})",
       "invalid type: map, expected unit variant ServerMessage::Ping at line 1 column 25"},
      {R"(["Ping",false])",
       "invalid type: boolean `false`, expected unit variant ServerMessage::Ping at line 1 "
       "column 13"},
      {R"({"type":"Status","data":{}})", "missing field `connected` at line 1 column 26"},
      {R"({"type":"Status","data":{"connected":"true"}})",
       "invalid type: string \"true\", expected a boolean at line 1 column 43"},
      {R"({"type":"Status","data":{"connected":true,"connected":true}})",
       "duplicate field `connected` at line 1 column 53"},
      {R"({"type":"Status","data":[true]})",
       "invalid type: sequence, expected struct variant ServerMessage::Status at line 1 column "
       "25"},
      {R"({"data":[true],"type":"Status"})",
       "invalid type: sequence, expected struct variant ServerMessage::Status at line 1 column "
       "31"},
      {R"({"type":"Status","data":null})",
       "invalid type: null, expected struct variant ServerMessage::Status at line 1 column 28"},
      {R"({"type":"Alert","data":[]})",
       "invalid type: sequence, expected struct AlertRowWrapper at line 1 column 23"},
      {R"({"type":"Alert","data":"row"})",
       "invalid type: string \"row\", expected struct AlertRowWrapper at line 1 column 28"},
      {R"({"type":"Alert","data":{"symbol":"ACME"}})",
       "missing field `timestamp` at line 1 column 40"},
      {R"({"data":{"symbol":"ACME"},"type":"Alert"})",
       "missing field `timestamp` at line 1 column 41"},
      // The row's pairs are all collected before any is read: a syntax fault comes first, and
      // a value fault stands at the content's closing brace.
      {R"({"type":"Alert","data":{"symbol":1,"x":tru}})", "expected ident at line 1 column 43"},
      {R"({"type":"Alert","data":{"symbol":1,"x":true}})",
       "invalid type: integer `1`, expected a string at line 1 column 44"},
      {R"({"type":"NewsContext","data":"x"})",
       "invalid type: string \"x\", expected struct NewsContext at line 1 column 32"},
      // A news context array one too long: read from the text, or from the buffered copy.
      {R"({"type":"NewsContext","data":["A","2024-03-08T14:30:00Z",true,[],30,[],null,1]})",
       "trailing characters at line 1 column 77"},
      {R"({"data":["A","2024-03-08T14:30:00Z",true,[],30,[],null,1],"type":"NewsContext"})",
       "invalid length 8, expected 7 elements in sequence at line 1 column 79"},
  });
}

// Each key is given a second time with a null value; only the bare message is compared, without
// the position that to_string would add.
TEST(ServerMessage, RowKeysGivenTwiceAreDuplicates) {
  for (std::string key : {"tier", "symbol", "reasoning"}) {
    // Drops ROW's closing brace and appends the repeated key before closing it again.
    const std::string content = ROW.substr(0, ROW.size() - 1) + ",\"" + key + "\":null}";
    for (const auto& text : shapes("Alert", content)) {
      auto message = ServerMessage::from_json(text);
      ASSERT_FALSE(message.has_value()) << text;
      EXPECT_EQ(message.error().message, "duplicate field `" + key + "`") << text;
    }
  }
}

// The two readings that `ServerMessage::from_json` combines: the one pass, and the exact
// reading that names the first fault.
constexpr auto KIND = json_kind(platform::json::Tag<ServerMessage>{});

// Only object frames are tried, so the array form always yields nullopt; any fault gives nullopt
// with no error, and end() requires that nothing but white space follows.
std::optional<ServerMessage> read_one_pass(std::string_view text) {
  platform::json::Reader reader(text);
  ServerMessage out;
  if (reader.peek_non_ws() != '{' || !KIND.read_one_pass(reader, out) || !reader.end()) {
    return std::nullopt;
  }
  return out;
}

// Returns "read" on success or the first error's text; the error goes through reader.place before
// printing, so that its text can match from_json's error text.
std::string exact_answer(std::string_view text, ServerMessage& out) {
  platform::json::Reader reader(text);
  auto s = KIND.read_exact(reader, out);
  if (!s) {
    reader.place(s.error());
    return s.error().to_string();
  }
  // A successful read followed by anything other than white space still fails, with the error from
  // end().
  if (auto end = reader.end(); !end) return end.error().to_string();
  return "read";
}

// A row with every key, some of them in their rarer forms, and keys that are no row fields.
const std::string FULL_ROW =
    R"({"timestamp":"2024-03-08T14:30:00.250+02:00","bar_timestamp":"2024-03-08 14:29:00Z",)"
    R"("symbol":"AC\u004dE","alert_type":"top_reversal","alert_type_code":"\u00e9",)"
    R"("alert_type_display":"Top Reversal","price":12,"move_amount":-0.5,"move_percent":-4.2e0,)"
    R"("volume":1500000,"volume_display":"1.5M","volume_ratio":3.5,"tier":"B",)"
    R"("tier_display":"B","details":"Lvl: $12.00 \"top\"","country":"US",)"
    R"x("float_display":"12.3M(16%)","float_shares":12345678,"short_percent":15.5,)x"
    R"("reverse_split_date":"2024-01-05T00:00:00-05:00","market_cap_display":"$184M",)"
    R"("company_name":null,"sector":"Industrials","industry":"Machinery","data_source":"polygon",)"
    R"("recommendation":{"CAUTION":null},"confidence_score":0.75,"historical_win_rate":0.5,)"
    R"("sample_size":-212,"reasoning":["Clean break","Low float"],"reversal_signals":["top"],)"
    R"("breaking_news_keywords":[],"has_breaking_news":true,"news_sentiment":0.1,)"
    R"("latest_news_ts":"2024-03-08T14:00:00Z","news_headline":"Acme wins","subscription_type":)"
    R"("premium","break_count":4294967295,"acceleration_ratio":2.25,"break_velocity":2,)"
    R"("move_from_close":-10.5,"id":{"deep":[1,{"x":null}]},"type":"Alert"})";

// Whatever the damage, a frame reads as the exact reading alone reads it: the same message
// or the same first error; and whatever the one pass accepts, the exact reading accepts too.
TEST(ServerMessage, DamagedFramesGiveTheExactReadingsAnswer) {
  // Frames cover both tag orders, extra envelope keys around the content, the one-key object tag,
  // and every variant.
  const std::string frames[] = {
      R"({"type":"Alert","data":)" + FULL_ROW + "}",
      R"({"data":)" + FULL_ROW + R"(,"id":[7],"type":"Alert","z":{}})",
      R"({"data":)" + NEWS + R"(,"type":"NewsContext"})",
      R"({"type":"Status","data":{"connected":true}})",
      R"({"data":{"connected":false},"type":"Status"})",
      R"({"data":null,"type":{"Ping":null}})",
  };
  // The empty insert means deleting the byte at the position; the others inject an overflowing
  // number, unbalanced brackets, a stray comma, an invalid byte, repeated tag or data keys, and a
  // row key.
  const std::string_view inserts[] = {"",
                                      "1e400",
                                      "{",
                                      "]",
                                      ",",
                                      "{}",
                                      "null",
                                      "\xff",
                                      R"("type":)",
                                      R"("data":1,)",
                                      R"("symbol":"X",)"};
  int accepted = 0;
  int one_pass_accepted = 0;
  for (const auto& frame : frames) {
    // The position runs to frame.size() inclusive so that an insert at the very end is tried;
    // deletion there is skipped, as there is no byte.
    for (std::size_t at = 0; at <= frame.size(); ++at) {
      for (auto insert : inserts) {
        std::string damaged = frame;
        if (insert.empty()) {
          if (at == frame.size()) continue;
          damaged.erase(at, 1);
        } else {
          damaged.insert(at, insert);
        }
        ServerMessage exact;
        const std::string exact_text = exact_answer(damaged, exact);
        auto entry = ServerMessage::from_json(damaged);
        // from_json must give the same outcome as the exact reading alone: "read" or the identical
        // error text.
        ASSERT_EQ(entry ? "read" : entry.error().to_string(), exact_text) << damaged;
        if (entry) {
          ++accepted;
          EXPECT_EQ(*entry, exact) << damaged;
        }
        if (auto quick = read_one_pass(damaged)) {
          ++one_pass_accepted;
          // A one-pass acceptance implies the exact reading accepts too, and from_json then must
          // as well, which the GE check below relies on.
          ASSERT_EQ(exact_text, "read") << damaged;
          EXPECT_EQ(*quick, exact) << damaged;
        }
      }
    }
  }
  // Some damage leaves a valid frame (a byte of a number, of white space, an extra key).
  EXPECT_GT(one_pass_accepted, 100);
  // Holds because each one-pass acceptance was shown above to be an exact, and so a from_json,
  // acceptance.
  EXPECT_GE(accepted, one_pass_accepted);
}

// Every accepted object shape reads alike on both readings; the one pass takes all but the
// forms its quick field readings leave to the exact one.
TEST(ServerMessage, OnePassAndExactReadingAgreeOnEveryShape) {
  struct Case {
    std::string name;
    std::string content;
    bool one_pass;
  };
  // Replaces "tier":"A" with the one-key object form {"A":{}}, a form the one pass leaves to the
  // exact reading.
  const std::string empty_object_tier =
      ROW.substr(0, ROW.find(R"("tier":"A")")) + R"("tier":{"A":{}})" +
      ROW.substr(ROW.find(R"("tier":"A")") + std::string_view(R"("tier":"A")").size());
  const Case cases[] = {
      {"Alert", ROW, true},
      {"Alert", FULL_ROW, true},
      {"Alert", empty_object_tier, false},
      {"NewsContext", NEWS, true},
      {"NewsContext", NEWS_ARRAY, true},
      {"Status", R"({"x":[{}],"connected":true})", true},
      // Content that reads as a row too: the tag decides.
      {"Status", ROW.substr(0, ROW.size() - 1) + R"(,"connected":true})", true},
      {"Ping", "null", true},
  };
  for (const auto& c : cases) {
    for (const auto& text : shapes(c.name, c.content)) {
      // Skips the array form: its first non-space character is the first '[' in the text, and
      // read_one_pass takes object frames only.
      if (text.find_first_not_of(" \n") == text.find('[')) continue;  // the array form
      ServerMessage exact;
      // The exact reading must accept every object shape before the two readings are compared.
      ASSERT_EQ(exact_answer(text, exact), "read") << text;
      EXPECT_EQ(read(text), exact) << text;
      auto quick = read_one_pass(text);
      // c.one_pass states whether the quick reading is expected to succeed for this content.
      EXPECT_EQ(quick.has_value(), c.one_pass) << text;
      if (quick) {
        EXPECT_EQ(*quick, exact) << text;
      }
    }
  }
}

// The one pass reads a row over the one a message already holds: nothing of the old row
// may survive.
TEST(ServerMessage, ReadingOverAHeldMessageLeavesNothingOfIt) {
  // The held message starts from FULL_ROW, which fills keys that ROW lacks.
  const std::string full = R"({"type":"Alert","data":)" + FULL_ROW + "}";
  for (const auto& text : shapes("Alert", ROW)) {
    // Re-read fresh on each iteration so every shape is read over a full row.
    ServerMessage held = read(full);
    platform::json::Reader reader(text);
    // KIND.read fills the held message in place; it must then equal a fresh read of the short row,
    // so no field absent from ROW may keep its FULL_ROW value.
    ASSERT_TRUE(KIND.read(reader, held).has_value()) << text;
    EXPECT_EQ(held, read(text)) << text;
  }
}

TEST(ServerMessage, NestingLimit) {
  // nested(n) builds n opening brackets followed by n closing ones.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The message's own object is the first level.
  expect_errors({
      {R"({"type":"Ping","x":)" + nested(127) + "}",
       "recursion limit exceeded at line 1 column 146"},
      {R"({"data":)" + nested(127) + R"(,"type":"Ping"})",
       "recursion limit exceeded at line 1 column 135"},
      {R"({"data":)" + nested(126) + R"(,"type":"Alert"})",
       "invalid type: sequence, expected struct AlertRowWrapper at line 1 column 276"},
  });
  // 126 nested arrays inside the object make 127 levels, which is still accepted.
  EXPECT_TRUE(ServerMessage::from_json(R"({"type":"Ping","x":)" + nested(126) + "}").has_value());
}

}  // namespace
}  // namespace orlenta::core
