#include "platform_json/variant.hpp"

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "platform_json/json.hpp"
#include "test_records.hpp"

namespace json = platform::json;
using sample::Note;
using sample::Shape;
using sample::Sheet;

namespace {

using Circle = Shape::Circle;
using Label = Shape::Label;

// One row of a Shape fault table: the JSON text and the exact message its reading must fail with.
struct ShapeCase {
  std::string text;
  std::string error;  // empty: reads
};

// Reads a Shape with sample::from_buffered; the Shape-only tests below all go through this helper.
json::Result<Shape> shape_buffered(std::string_view text) {
  return sample::from_buffered<Shape>(text);
}

// Each text must give a Circle with radius 4.5 and count 3. The tag may come first or last and may
// be a name or index 0. Keys of the other variant (`text`) and unknown keys (`zz`) are passed
// over. The array form lists the tag, then the fields in order.
TEST(InternallyTagged, ObjectFormTagByNameOrIndex) {
  for (const char* text : {
           R"({"kind":"circle","radius":4.5,"count":3})",
           R"({"count":3,"radius":4.5,"kind":"circle"})",
           R"({"text":"other variant's key","kind":0,"radius":4.5,"count":3,"zz":[{}]})",
           R"(["circle",4.5,3,null])",
           R"([0,4.5,3,null])",
       }) {
    auto shape = shape_buffered(text);
    ASSERT_TRUE(shape.has_value()) << text << ": " << shape.error().to_string();
    const auto* circle = std::get_if<Circle>(&shape->value);
    ASSERT_NE(circle, nullptr) << text;
    EXPECT_EQ(circle->radius, 4.5);
    EXPECT_EQ(circle->count, 3u);
    // No text gives a colour or a note: the object forms omit them, and the array forms give
    // colour as null and leave note out.
    EXPECT_FALSE(circle->colour.has_value());
    EXPECT_FALSE(circle->note.has_value());
  }
  // 18446744073709551615 is the largest 64-bit unsigned value, and it must reach size without
  // loss.
  auto label = shape_buffered(R"({"kind":1,"text":"t","size":18446744073709551615})");
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(std::get<Label>(label->value).size, 18446744073709551615ULL);
  // Five elements fill every Circle field, so a trailing note is read positionally too.
  auto full = shape_buffered(R"(["circle",1,2,"red","n"])");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(std::get<Circle>(full->value).note, "n");
}

TEST(InternallyTagged, Faults) {
  // Suffix of every unknown-variant message, naming both variants in order.
  const std::string unknown = ", expected `circle` or `label`";
  // A negative, fractional, null or map tag is an invalid type, while an integer out of range is
  // an invalid value. A bad radius only matters once a valid tag is found, as the `"radius":"x"`
  // rows show.
  const ShapeCase cases[] = {
      {R"({"kind":"circle","radius":4.5})", "missing field `count`"},
      {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"({"kind":{"circle":null}})", "invalid type: map, expected variant identifier"},
      {R"({"kind":"CIRCLE"})", "unknown variant `CIRCLE`" + unknown},
      {R"({"radius":4.5,"count":3})", "missing field `kind`"},
      {"{}", "missing field `kind`"},
      {R"({"kind":"circle","kind":"circle","radius":1,"count":1})", "duplicate field `kind`"},
      // The whole object is walked for the tag before any field is read.
      {R"({"radius":"x"})", "missing field `kind`"},
      {R"({"radius":"x","kind":"nope"})", "unknown variant `nope`" + unknown},
      {R"({"kind":"circle","radius":1,"radius":1,"count":1})", "duplicate field `radius`"},
      {R"({"kind":"label","text":"t","size":-1})", "invalid value: integer `-1`, expected usize"},
      {"null", "invalid type: null, expected internally tagged enum Shape"},
      {R"("circle")", "invalid type: string \"circle\", expected internally tagged enum Shape"},
      {"[]", "missing field `kind`"},
      {R"(["circle",4.5,3])",
       "invalid length 2, expected struct variant Shape::Circle with 4 elements"},
      {R"(["circle",4.5,3,null,"n",1])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["label","t"])",
       "invalid length 1, expected struct variant Shape::Label with 2 elements"},
      {R"([7,"t",1])", "invalid value: integer `7`, expected variant index 0 <= i < 2"},
  };
  // Only the message is compared here, not its position.
  for (const auto& c : cases) {
    auto shape = shape_buffered(c.text);
    ASSERT_FALSE(shape.has_value()) << c.text;
    EXPECT_EQ(shape.error().message, c.error) << c.text;
  }
}

// Inside a flattened record the variant is read in one pass when its tag comes first, and
// buffered otherwise; both readings agree.
TEST(InternallyTagged, InsideAFlattenedRecordBothReadingsAgree) {
  // Each Circle text must read the same inside a Sheet: tag first or not, by index with a stray
  // Label key (`size`), or in array form.
  for (const char* shape : {
           R"({"kind":"circle","radius":2,"count":1,"colour":"red"})",
           R"({"radius":2,"kind":"circle","count":1,"colour":"red"})",
           R"({"kind":0,"colour":"red","count":1,"radius":2,"size":9})",
           R"(["circle",2,1,"red"])",
           R"([0,2,1,"red"])",
       }) {
    // Puts the shape after page and title. Title and shape land in sheet->drawing, read from the
    // same object as page.
    const std::string text = std::string(R"({"page":4,"title":"t","shape":)") + shape + "}";
    auto sheet = json::from_json<Sheet>(text);
    ASSERT_TRUE(sheet.has_value()) << text << ": " << sheet.error().to_string();
    EXPECT_EQ(sheet->page, 4u);
    const auto* circle = std::get_if<Circle>(&sheet->drawing.shape.value);
    ASSERT_NE(circle, nullptr) << text;
    EXPECT_EQ(circle->radius, 2);
    EXPECT_EQ(circle->count, 1u);
    EXPECT_EQ(circle->colour, "red");
  }
  // Faults raised inside the shape member, whichever reading met them.
  const ShapeCase faults[] = {
      {R"({"kind":"circle","radius":2,"count":1,"kind":"circle"})", "duplicate field `kind`"},
      {R"({"kind":"circle","radius":2})", "missing field `count`"},
      {R"(["circle",2,1,null,null,5])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"kind":6,"radius":2,"count":1})",
       "invalid value: integer `6`, expected variant index 0 <= i < 2"},
  };
  for (const auto& c : faults) {
    const std::string text = R"({"page":4,"title":"t","shape":)" + c.text + "}";
    auto sheet = json::from_json<Sheet>(text);
    ASSERT_FALSE(sheet.has_value()) << text;
    EXPECT_EQ(sheet.error(), (json::Error{c.error, 1, text.size()})) << text;
  }
}

// Damaged sheets: the one pass, which reads a tag-first variant straight from the text, never
// accepts what the exact reading refuses, and agrees with it on what both accept.
TEST(InternallyTagged, OnePassAgreesWithTheExactReading) {
  // Object form, used on odd rounds.
  const std::string base =
      R"({"page":4,"title":"t","shape":{"kind":"circle","radius":2,"count":1,"note":"n"}})";
  // Array form of the same sheet, used on even rounds.
  const std::string arrays = R"({"page":4,"title":"t","shape":["circle",2,1,null,"n"]})";
  // Splice-ins: the empty piece only deletes, and the others add brackets, quotes, commas, digits
  // or a second `kind` key.
  const std::string pieces[] = {"", "{}", "[]", "null", "\"", ",", "0", "1", "\"kind\":0,", "9"};
  // A fixed seed makes every run damage the texts the same way, so a failing text can be
  // reproduced.
  std::mt19937 random(4242);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = round % 2 ? base : arrays;
    // Replaces zero to two bytes at a random position with a piece. The length is clamped to what
    // is left, so at = size - 1 removes at most one byte.
    std::size_t at = random() % text.size();
    text.replace(at, std::min<std::size_t>(random() % 3, text.size() - at),
                 pieces[random() % std::size(pieces)]);
    json::Reader reader(text);
    // Texts that no longer start with an object are not compared.
    if (reader.peek_non_ws() != '{') continue;
    Sheet quick;
    bool quick_ok = json::detail::read_chain_quick(reader, quick) && reader.end();
    // A second reader on the same text, so the exact reading starts where the quick one did.
    json::Reader again(text);
    again.peek_non_ws();
    Sheet exact;
    bool exact_ok =
        json::detail::read_flattened_exact(again, exact).has_value() && again.end().has_value();
    // A quick refusal proves nothing: the test only demands that quick acceptance implies exact
    // acceptance, not the reverse.
    if (!quick_ok) continue;
    ++accepted;
    // The quick pass, including its end() check for trailing text, accepted; the exact reading
    // must accept as well.
    ASSERT_TRUE(exact_ok) << text;
    EXPECT_EQ(quick.page, exact.page) << text;
    EXPECT_EQ(quick.drawing.title, exact.drawing.title) << text;
    ASSERT_EQ(quick.drawing.shape.value.index(), exact.drawing.shape.value.index()) << text;
    if (const auto* a = std::get_if<Circle>(&quick.drawing.shape.value)) {
      const auto& b = std::get<Circle>(exact.drawing.shape.value);
      EXPECT_EQ(a->radius, b.radius) << text;
      EXPECT_EQ(a->count, b.count) << text;
      EXPECT_EQ(a->colour, b.colour) << text;
      EXPECT_EQ(a->note, b.note) << text;
    }
  }
  // Guards against damage so heavy that the comparisons rarely run: more than 100 of the 3000
  // rounds must pass the quick reading.
  EXPECT_GT(accepted, 100);
}

struct NoteCase {
  std::string text;
  std::string error;
  std::size_t column;  // line 1
};

// Reads each text directly and compares the whole error, message, line and column, so a change in
// where an error is reported fails here.
void expect_note_errors(std::initializer_list<NoteCase> cases) {
  for (const auto& c : cases) {
    auto note = json::from_json<Note>(c.text);
    ASSERT_FALSE(note.has_value()) << c.text;
    EXPECT_EQ(note.error(), (json::Error{c.error, 1, c.column})) << c.text;
  }
}

// Tag and content are accepted in either order among unknown keys at any depth. The tag may also
// be a one-key map naming the variant, and the array form is tag then content.
TEST(AdjacentlyTagged, TagAndContentInEitherOrder) {
  for (const char* text : {
           R"({"type":"Flag","data":{"on":true}})",
           R"({"data":{"on":true},"type":"Flag"})",
           R"({"a":1,"data":{"x":[],"on":true},"b":[{"type":1}],"type":"Flag","c":{}})",
           R"({"type":{"Flag":null},"data":{"on":true}})",
           R"(["Flag",{"on":true}])",
       }) {
    auto note = json::from_json<Note>(text);
    ASSERT_TRUE(note.has_value()) << text << ": " << note.error().to_string();
    ASSERT_TRUE(std::holds_alternative<sample::Flag>(note->value)) << text;
    EXPECT_TRUE(std::get<sample::Flag>(note->value).on);
  }
  // Ping is a unit variant: in the object form data may be missing or null, and in the array form
  // it is null.
  for (const char* text : {R"({"type":"Ping"})", R"({"type":"Ping","data":null})",
                           R"({"data":null,"x":5,"type":"Ping"})", R"(["Ping",null])"}) {
    auto note = json::from_json<Note>(text);
    ASSERT_TRUE(note.has_value()) << text << ": " << note.error().to_string();
    EXPECT_TRUE(std::holds_alternative<sample::Ping>(note->value)) << text;
  }
  // Tick's content is read from a flat object of its tick's fields, with side as a name or a
  // one-key map. Point's content may be positional or keyed.
  for (const char* text : {R"({"type":"Tick","data":{"sym":"S","q":1,"side":"buy","qty":2}})",
                           R"({"data":{"sym":"S","side":{"buy":{}},"qty":2},"type":"Tick"})",
                           R"({"type":"Point","data":["p",1,null,[]]})",
                           R"({"data":{"label":"p","x":1,"tags":[]},"type":"Point"})"}) {
    auto note = json::from_json<Note>(text);
    ASSERT_TRUE(note.has_value()) << text << ": " << note.error().to_string();
  }
}

TEST(AdjacentlyTagged, ObjectFormFaults) {
  // Suffix of every unknown-variant message, listing the four names in declaration order.
  const std::string names = ", expected one of `Tick`, `Point`, `Flag`, `Ping`";
  // Missing fields are placed at the closing brace (15 for {"type":"Flag"}), and duplicates at the
  // end of the repeated key (21 in {"type":"Ping","type":"Ping"}). A non-string tag gives
  // "expected value" at the tag. Content faults after the tag sit in the content, while content
  // that came first is judged only after the tag, at the character following it (29 in
  // {"data":[true],"type":"Flag"}).
  expect_note_errors({
      {"{}", "missing field `type`", 2},
      {R"({"x":1})", "missing field `type`", 7},
      {R"({"data":{"on":true}})", "missing field `type`", 20},
      {R"({"type":"Flag"})", "missing field `data`", 15},
      {R"({"type":"Tick"})", "missing field `data`", 15},
      {R"({"type":"flag"})", "unknown variant `flag`" + names, 14},
      {R"({"type":5})", "expected value", 9},
      {R"({"type":"Ping","type":"Ping"})", "duplicate field `type`", 21},
      {R"({"data":1,"data":1,"type":"Ping"})", "duplicate field `data`", 16},
      {R"({"type":"Flag","data":{"on":true},"data":1})", "duplicate field `data`", 40},
      {R"({"type":"Flag","data":{"on":true},"type":"Ping"})", "duplicate field `type`", 40},
      {R"({"data":null,"type":"Ping","data":null})", "duplicate field `data`", 33},
      {R"({"type":"Ping","data":{}})", "invalid type: map, expected unit variant Note::Ping", 24},
      {R"({"type":"Ping","data":[]})", "invalid type: sequence, expected unit variant Note::Ping",
       24},
      {R"({"data":{},"type":"Ping"})", "invalid type: map, expected unit variant Note::Ping", 25},
      {R"({"data":{} , "type":"Ping" , "x":1})",
       "invalid type: map, expected unit variant Note::Ping", 27},
      {R"({"type":"Flag","data":[true]})",
       "invalid type: sequence, expected struct variant Note::Flag", 23},
      {R"({"data":[true],"type":"Flag"})",
       "invalid type: sequence, expected struct variant Note::Flag", 29},
      {R"({"type":"Flag","data":{"on":"true"}})",
       "invalid type: string \"true\", expected a boolean", 34},
      {R"({"data":{"on":"true"},"type":"Flag"})",
       "invalid type: string \"true\", expected a boolean", 36},
      {R"({"type":"Tick","data":{"sym":"S","qty":2}})", "missing field `side`", 41},
      {R"({"type":"Tick","data":[]})", "invalid type: sequence, expected struct Wrapper", 22},
      {R"({"data":[],"type":"Tick"})", "invalid type: sequence, expected struct Wrapper", 25},
  });
}

TEST(AdjacentlyTagged, ArrayFormAndWholeValueFaults) {
  // A short array names the whole enum. A third element is trailing characters at its first byte
  // (21), and an empty text is placed at column 0.
  expect_note_errors({
      {"[]", "invalid length 0, expected adjacently tagged enum Note", 2},
      {R"(["Ping"])", "invalid length 1, expected adjacently tagged enum Note", 8},
      {R"(["Flag",{"on":true},1])", "trailing characters", 21},
      {R"(["Flag",{"on":true},])", "trailing comma", 21},
      {"[5,null]", "invalid type: integer `5`, expected variant identifier", 2},
      {R"([{"Ping":null},null])", "invalid type: map, expected variant identifier", 1},
      {R"("x")", "invalid type: string \"x\", expected adjacently tagged enum Note", 3},
      {"", "EOF while parsing a value", 0},
      {R"({"type":"Ping"} x)", "trailing characters", 17},
      {R"({"type":"Ping"}{})", "trailing characters", 16},
  });
}

// The same surplus sixth element gives different faults by road. With the tag first, Point's five
// fields are read and the 9 is trailing characters at column 45. With the content first, it is an
// invalid length placed after the tag, at column 47.
TEST(AdjacentlyTagged, SurplusPositionalContentDiffersByRoad) {
  expect_note_errors({
      {R"({"type":"Point","data":["p",1,null,[],false,9]})", "trailing characters", 45},
      {R"({"data":["p",1,null,[],false,9],"type":"Point"})",
       "invalid length 6, expected 5 elements in sequence", 47},
  });
}

// The buffered road accepts the same shapes, including a map-form tag after the content amid
// unknown keys.
TEST(AdjacentlyTagged, FromABufferedValue) {
  for (const char* text :
       {R"({"type":"Flag","data":{"on":true}})",
        R"({"x":[],"data":{"on":true},"type":{"Flag":null}})", R"(["Flag",{"on":true}])"}) {
    auto note = sample::from_buffered<Note>(text);
    ASSERT_TRUE(note.has_value()) << text << ": " << note.error().to_string();
    EXPECT_TRUE(std::get<sample::Flag>(note->value).on) << text;
  }
  EXPECT_TRUE(sample::from_buffered<Note>(R"({"type":"Ping"})").has_value());
  // Read from a buffered value, a third array element is an invalid length (3 for 2) rather than
  // trailing characters, and no columns are compared.
  const std::pair<const char*, const char*> faults[] = {
      {"{}", "missing field `type`"},
      {R"({"data":null})", "missing field `type`"},
      {R"({"type":"Flag"})", "missing field `data`"},
      {R"({"type":"Ping","type":"Ping"})", "duplicate field `type`"},
      {R"({"data":null,"data":null,"type":"Ping"})", "duplicate field `data`"},
      {R"({"type":"Ping","data":{}})", "invalid type: map, expected unit variant Note::Ping"},
      {R"(["Ping"])", "invalid length 1, expected adjacently tagged enum Note"},
      {R"(["Flag",{"on":true},1])", "invalid length 3, expected 2 elements in sequence"},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum Note"},
  };
  for (const auto& [text, error] : faults) {
    auto note = sample::from_buffered<Note>(text);
    ASSERT_FALSE(note.has_value()) << text;
    EXPECT_EQ(note.error().message, error) << text;
  }
}

// A note as text, to compare two readings of it.
std::string dump(const Note& note) {
  // One case per Note alternative; std::visit does not compile if an alternative has no matching
  // case.
  struct Visitor {
    std::string operator()(const sample::Wrapper& w) const {
      // side is printed as its integer value and a missing venue as "-", so two readings compare
      // as text.
      return fmt::format("tick {} {} {} {}", w.tick.sym, static_cast<int>(w.tick.side), w.tick.qty,
                         w.tick.venue.value_or("-"));
    }
    std::string operator()(const sample::Point& p) const {
      // A missing weight prints as -1 and tags are joined with "|".
      return fmt::format("point {} {} {} {} {}", p.label, p.x, p.weight.value_or(-1),
                         fmt::join(p.tags, "|"), p.hidden);
    }
    std::string operator()(const sample::Flag& f) const { return fmt::format("flag {}", f.on); }
    std::string operator()(const sample::Ping&) const { return "ping"; }
  };
  return std::visit(Visitor{}, note.value);
}

// Runs only the kind's exact reading, then end(), and renders the outcome as the string that
// from_json's answer is compared with: an error text or the dumped note.
template <class K>
std::string exact_answer(const K& kind, std::string_view text) {
  json::Reader reader(text);
  Note out;
  if (auto s = kind.read_exact(reader, out); !s) {
    reader.place(s.error());
    return s.error().to_string();
  }
  // Text left after a note turns an accepted reading into end()'s error.
  if (auto s = reader.end(); !s) return s.error().to_string();
  return dump(out);
}

// Damaged notes, content before or after the tag, with and without a guessed variant: the
// entry point answers as the exact reading alone does, and whatever the one pass accepts the
// exact reading reads alike.
TEST(AdjacentlyTagged, OnePassAgreesWithTheExactReading) {
  // plain is Note's kind as it stands, and guessing is the same kind with Wrapper as its guessed
  // variant.
  constexpr auto plain = json_kind(json::Tag<Note>{});
  constexpr auto guessing = plain.guessing<sample::Wrapper>();
  // Valid notes, most with content before the tag and several with surplus keys, to be damaged
  // below.
  const std::string texts[] = {
      R"({"type":"Tick","data":{"sym":"S","side":"buy","qty":2,"venue":null},"x":1})",
      R"({"x":[{}],"data":{"sym":"S","qty":-2,"side":{"sell":null}},"type":"Tick","y":2})",
      R"({"data":["p",1.5,7,["a"]],"type":"Point"})",
      R"({"data":{"label":"p","x":1,"tags":[],"sym":"S","side":"buy","qty":2},"type":"Point"})",
      R"({"data":{"on":true},"type":{"Flag":null}})",
      R"({"data":null,"type":"Ping"})",
  };
  const std::string pieces[] = {"",  "{}", "[]",         "null",         "\"",       ",",
                                "0", "1",  R"("type":)", R"("data":1,)", R"("Ping")"};
  // A fixed seed makes every run damage the texts the same way.
  std::mt19937 random(2024);
  int one_pass_accepted = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text = texts[random() % std::size(texts)];
    std::size_t at = random() % text.size();
    text.replace(at, std::min<std::size_t>(random() % 3, text.size() - at),
                 pieces[random() % std::size(pieces)]);
    // Each damaged text is read with both kinds.
    for (const auto* kind : {&plain, &guessing}) {
      const std::string exact = exact_answer(*kind, text);
      auto entry = json::from_json<Note>(text, *kind);
      // The entry point must answer exactly as the exact reading alone does, down to the error
      // text.
      ASSERT_EQ(entry ? dump(*entry) : entry.error().to_string(), exact) << text;
      json::Reader reader(text);
      Note quick;
      // The one pass may refuse; only what it accepts, with nothing left after, must match the
      // exact answer.
      if (reader.peek_non_ws() == '{' && kind->read_one_pass(reader, quick) && reader.end()) {
        ++one_pass_accepted;
        EXPECT_EQ(dump(quick), exact) << text;
      }
    }
  }
  // At least 500 of the 12000 readings (6000 rounds, two kinds) must pass the one pass, so the
  // agreement check is not empty.
  EXPECT_GT(one_pass_accepted, 500);
}

TEST(AdjacentlyTagged, NestingAllowanceOnBothRoads) {
  // Builds a Flag note whose content nests `levels` empty arrays under x, placing the content
  // before or after the tag.
  auto deep = [](std::size_t levels, bool content_first) {
    std::string content =
        R"({"on":true,"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    return content_first ? R"({"data":)" + content + R"(,"type":"Flag"})"
                         : R"({"type":"Flag","data":)" + content + "}";
  };
  // Both orders share one limit: 125 nested arrays in the content read, and 126 are refused with
  // the same message.
  for (bool content_first : {false, true}) {
    EXPECT_TRUE(json::from_json<Note>(deep(125, content_first)).has_value());
    auto refused = json::from_json<Note>(deep(126, content_first));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "recursion limit exceeded");
  }
}

}  // namespace
