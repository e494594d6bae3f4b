/*
 * Checks that the alert kinds read JSON enumerations the same way from raw text and from an
 * already parsed value. `check` sends each case's text down both paths and compares the value's
 * name or the error string. Errors from the text carry a line and column. Errors from the parsed
 * value carry the message alone.
 */
#include "quorbinet_types_alerts/json_kinds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorbinet::types {
namespace {

namespace json = platform::json;

// One text read by a kind straight from the text and from a buffered copy: the value's name,
// or the error (with its position when read from the text).
struct Case {
  std::string_view text;
  std::string direct;
  std::string buffered;
};

// `K` needs a `value_type` and a `read(value, out)` that returns a status. `name` must accept that
// value type.
template <class K>
void check(const K& kind, std::initializer_list<Case> cases) {
  using V = typename K::value_type;
  for (const auto& c : cases) {
    auto direct = json::from_json<V>(c.text, kind);
    EXPECT_EQ(direct ? std::string(name(*direct)) : direct.error().to_string(), c.direct) << c.text;
    auto value = json::parse(c.text);
    // Every case text must itself be valid JSON, or the parsed-value half cannot run. A failure
    // here ends the whole test.
    ASSERT_TRUE(value) << c.text;
    V out{};
    auto status = kind.read(*value, out);
    // Only `message` is compared, so the buffered path never shows a position.
    EXPECT_EQ(status ? std::string(name(out)) : status.error().message, c.buffered) << c.text;
  }
}

constexpr std::string_view ALERT_TYPES =
    "one of `hod_break`, `lod_break`, `volume_acceleration`, `top_reversal`, "
    "`bottom_reversal`, `squeeze`";

TEST(AlertJsonKinds, AlertTypeTakingAnEmptyObjectForNull) {
  // With `accepting_empty_object`, `{"squeeze": {}}` still fails from text at column 12 but reads
  // as `squeeze` when buffered. An object with two keys fails on both paths.
  check(
      ALERT_TYPE_KIND.accepting_empty_object(),
      {
          {R"("volume_acceleration")", "volume_acceleration", "volume_acceleration"},
          {R"({"squeeze": null})", "squeeze", "squeeze"},
          {R"({"squeeze": {}})", "invalid type: map, expected unit at line 1 column 12", "squeeze"},
          {R"({"squeeze": 1})", "invalid type: integer `1`, expected unit at line 1 column 13",
           "invalid type: integer `1`, expected unit"},
          {R"({"squeeze": null, "lod_break": null})", "expected value at line 1 column 16",
           "invalid value: map, expected map with a single key"},
          {R"("HOD_BREAK")",
           fmt::format("unknown variant `HOD_BREAK`, expected {} at line 1 column 11", ALERT_TYPES),
           fmt::format("unknown variant `HOD_BREAK`, expected {}", ALERT_TYPES)},
          {"2", "expected value at line 1 column 1",
           "invalid type: integer `2`, expected string or map"},
      });
}

TEST(AlertJsonKinds, TradeRecommendation) {
  // The plain kind rejects `{}` on both paths. Names must match exactly, so lowercase `take` is an
  // unknown variant.
  check(TRADE_RECOMMENDATION_KIND,
        {
            {R"("CAUTION")", "CAUTION", "CAUTION"},
            {R"({ "PASS" : null })", "PASS", "PASS"},
            {R"({"PASS":{}})", "invalid type: map, expected unit at line 1 column 8",
             "invalid type: map, expected unit"},
            {R"("take")",
             "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS` at line 1 column 6",
             "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS`"},
            {"0", "expected value at line 1 column 1",
             "invalid type: integer `0`, expected string or map"},
        });
}

}  // namespace
}  // namespace quorbinet::types
