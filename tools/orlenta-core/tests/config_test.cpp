#include "orlenta_core/config.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orlenta::core {
namespace {

using quorbinet::types::QualityTier;

// A fresh directory per test for the configuration files.
class ConfigFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "orlenta-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::filesystem::current_path(cwd_);
    std::filesystem::remove_all(dir_);
  }

  std::string write(const std::string& content, const std::string& name = "orlenta.toml") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::expected<Config, platform::error::Error> load(const std::string& content) {
    return Config::from_file(write(content));
  }

  std::string dir_;
  std::filesystem::path cwd_ = std::filesystem::current_path();
};

Config defaults() {
  return Config{};
}

// --- Loading ---------------------------------------------------------------------------

TEST_F(ConfigFile, TwoHeadersGiveEveryDefault) {
  const auto config = load("[agent]\n[display]\n");
  ASSERT_TRUE(config) << config.error().report();
  EXPECT_EQ(config->agent.id, "orlenta-1");
  EXPECT_EQ(config->agent.log_level, "info");
  EXPECT_EQ(config->connection.websocket_url, std::nullopt);
  EXPECT_EQ(config->connection.api_key, std::nullopt);
  EXPECT_EQ(config->rabbitmq.url, "");
  EXPECT_EQ(config->rabbitmq.alerts_exchange, "quorbinet.alerts.evaluated");
  EXPECT_EQ(config->rabbitmq.prefetch_count, 10);
  EXPECT_EQ(config->display.max_alerts, 1000u);
  EXPECT_EQ(config->display.min_tier, "C");
  EXPECT_TRUE(config->display.audio_alerts);
  EXPECT_EQ(config->display.update_interval_ms, 500u);
  EXPECT_EQ(config->display.display_lines, 3u);
  EXPECT_EQ(config->display.display_mode, DisplayMode::Standard);
  EXPECT_FALSE(config->display.always_on_top);
  EXPECT_EQ(*config, defaults());
}

TEST_F(ConfigFile, EveryKeyIsReadAndUnknownKeysAreIgnored) {
  const auto config = load(R"(# comment
title = "ignored"
[agent]
id = 'term-7'
log_level = "debug"
Log_Level = 5

[connection]
websocket_url = ""
api_key = """key"""

[rabbitmq]
url = "amqp://guest:guest@127.0.0.1:5673/%2f"
alerts_exchange = "quorbinet.alerts.enriched"
prefetch_count = 65535
extra = [1, 2]

[display]
max_alerts = 100000
min_tier = "b"
audio_alerts = false
update_interval_ms = 1
display_lines = 10000
display_mode = "compact"
always_on_top = true
Max_Alerts = "not a number"

[[unknown]]
x = 1
)");
  ASSERT_TRUE(config) << config.error().report();
  Config expected;
  expected.agent = {"term-7", "debug"};
  expected.connection = {"", "key"};
  expected.rabbitmq = {"amqp://guest:guest@127.0.0.1:5673/%2f", "quorbinet.alerts.enriched", 65535};
  expected.display = {MAX_ALERTS_LIMIT,     "b", false, 1, DISPLAY_LINES_LIMIT,
                      DisplayMode::Compact, true};
  EXPECT_EQ(*config, expected);
}

struct ValidCase {
  friend void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string toml;
  Config expected;
};

Config with(auto change) {
  Config config;
  change(config);
  return config;
}

class ValidConfig : public ConfigFile, public testing::WithParamInterface<ValidCase> {};

TEST_P(ValidConfig, Loads) {
  const auto config = load(GetParam().toml);
  ASSERT_TRUE(config) << config.error().report();
  EXPECT_EQ(*config, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ValidConfig,
    testing::Values(
        ValidCase{"EmptyRabbitMQTableIsLikeNone", "[agent]\n[rabbitmq]\n[display]\n", defaults()},
        ValidCase{"EmptyInlineTables", "agent = {}\ndisplay = {}\nconnection = {}\n", defaults()},
        ValidCase{"DottedKeys", "agent.id = \"x\"\ndisplay.display_lines = 0\n",
                  with([](Config& c) {
                    c.agent.id = "x";
                    c.display.display_lines = 0;
                  })},
        ValidCase{"ModeAsInlineTable", "[agent]\n[display]\ndisplay_mode = { compact = {} }\n",
                  with([](Config& c) { c.display.display_mode = DisplayMode::Compact; })},
        ValidCase{"ModeAsTableWithEmptyArray",
                  "[agent]\n[display]\ndisplay_mode = { standard = [] }\n", defaults()},
        ValidCase{"ModeTableUnderItsOwnHeader",
                  "[agent]\n[display]\n[display.display_mode]\ncompact = {}\n",
                  with([](Config& c) { c.display.display_mode = DisplayMode::Compact; })},
        ValidCase{"ModeKeyAsHeaderTable", "[agent]\n[display.display_mode.compact]\n",
                  with([](Config& c) { c.display.display_mode = DisplayMode::Compact; })},
        ValidCase{"DateTimeAsEmptyTable", "agent = 1979-05-27T07:32:00Z\ndisplay = 07:32:00\n",
                  defaults()},
        ValidCase{"AgentArrayOfOneText", "agent = [\"a1\"]\n[display]\n",
                  with([](Config& c) { c.agent.id = "a1"; })},
        ValidCase{"EmptyArrays", "agent = []\nrabbitmq = []\nconnection = []\ndisplay = []\n",
                  defaults()},
        ValidCase{"DisplayArrayOfTwo", "agent = {}\ndisplay = [200, \"B\"]\n", with([](Config& c) {
                    c.display.max_alerts = 200;
                    c.display.min_tier = "B";
                  })},
        ValidCase{"DisplayArrayOfEightIgnoresTheLast",
                  "agent = {}\ndisplay = [0, \"A\", false, 7, 12, { compact = {} }, true, 5]\n",
                  with([](Config& c) {
                    c.display = {0, "A", false, 7, 12, DisplayMode::Compact, true};
                  })},
        ValidCase{"ConnectionArray", "agent = {}\ndisplay = {}\nconnection = [\"ws://h\"]\n",
                  with([](Config& c) { c.connection.websocket_url = "ws://h"; })},
        ValidCase{"ZeroCounts",
                  "[agent]\n[rabbitmq]\nprefetch_count = 0\n[display]\nmax_alerts = 0\n"
                  "display_lines = 0\n",
                  with([](Config& c) {
                    c.rabbitmq.prefetch_count = 0;
                    c.display.max_alerts = 0;
                    c.display.display_lines = 0;
                  })},
        ValidCase{"ByteOrderMarkAndCrLf",
                  "\xEF\xBB\xBF[agent]\r\nid = \"\xC3\xA9\"\r\n[display]\r\n",
                  with([](Config& c) { c.agent.id = "\xC3\xA9"; })}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Refusals: the whole TOML error text under "Failed to parse config: {path}" --------

struct RefusedCase {
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string toml;
  std::string error;
};

class RefusedConfig : public ConfigFile, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedConfig, ReportsTheTomlError) {
  const std::string path = write(GetParam().toml);
  const auto config = Config::from_file(path);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(), "Failed to parse config: " + path);
  ASSERT_EQ(config.error().causes().size(), 1u);
  EXPECT_EQ(config.error().causes()[0], GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RefusedConfig,
    testing::Values(RefusedCase{"EmptyFile", "", R"(TOML parse error at line 1, column 1
  |
1 | 
  | ^
missing field `agent`)"},
                    RefusedCase{"NoAgentEvenWithoutDisplay", "[rabbitmq]\nurl = \"\"\n",
                                R"(TOML parse error at line 1, column 1
  |
1 | [rabbitmq]
  | ^
missing field `agent`)"},
                    RefusedCase{"NoDisplay", "[agent]\n", R"(TOML parse error at line 1, column 1
  |
1 | [agent]
  | ^
missing field `display`)"},
                    RefusedCase{"AgentNotATable", "agent = 5\n[display]\n",
                                R"(TOML parse error at line 1, column 9
  |
1 | agent = 5
  |         ^
invalid type: integer `5`, expected struct AgentConfig)"},
                    RefusedCase{"DisplayAString", "display = \"x\"\n[agent]\n",
                                R"(TOML parse error at line 1, column 11
  |
1 | display = "x"
  |           ^^^
invalid type: string "x", expected struct DisplayConfig)"},
                    RefusedCase{"ArrayOfTablesFailsOnItsFirstKey", "[[agent]]\n[display]\n",
                                R"(TOML parse error at line 1, column 1
  |
1 | [[agent]]
  | ^^^^^^^^^
invalid type: map, expected a string)"},
                    // Letters that toml++'s whitespace table does not cover.
                    RefusedCase{"LineStartingWithLatinLetter", "[agent]\n[display]\né = 1\n",
                                R"(TOML parse error at line 3, column 1
  |
3 | é = 1
  | ^
Error while parsing root table: expected keys, tables, whitespace or comments, saw 'é')"},
                    RefusedCase{"LineStartingWithArabicLigature", "[agent]\nﻻ\n[display]\n",
                                R"(TOML parse error at line 2, column 1
  |
2 | ﻻ
  | ^
Error while parsing root table: expected keys, tables, whitespace or comments, saw 'ﻻ')"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedConfig,
    testing::Values(
        RefusedCase{"PrefetchAbove16Bits",
                    "[agent]\n[display]\n[rabbitmq]\nprefetch_count = 65536\n",
                    R"(TOML parse error at line 4, column 18
  |
4 | prefetch_count = 65536
  |                  ^^^^^
invalid value: integer `65536`, expected u16)"},
        RefusedCase{"NegativeMaxAlerts", "[agent]\n[display]\nmax_alerts = -1\n",
                    R"(TOML parse error at line 3, column 14
  |
3 | max_alerts = -1
  |              ^^
invalid value: integer `-1`, expected usize)"},
        RefusedCase{"FloatInterval", "[agent]\n[display]\nupdate_interval_ms = 1.5\n",
                    R"(TOML parse error at line 3, column 22
  |
3 | update_interval_ms = 1.5
  |                      ^^^
invalid type: floating point `1.5`, expected u64)"},
        RefusedCase{"WholeFloatInterval", "[agent]\n[display]\nupdate_interval_ms = 10.0\n",
                    R"(TOML parse error at line 3, column 22
  |
3 | update_interval_ms = 10.0
  |                      ^^^^
invalid type: floating point `10.0`, expected u64)"},
        RefusedCase{"LargeFloatWithoutExponent", "[agent]\n[display]\ndisplay_lines = 1e20\n",
                    R"(TOML parse error at line 3, column 17
  |
3 | display_lines = 1e20
  |                 ^^^^
invalid type: floating point `100000000000000000000.0`, expected usize)"},
        RefusedCase{"ZeroInterval", "[agent]\n[display]\nupdate_interval_ms = 0\n",
                    R"(TOML parse error at line 3, column 22
  |
3 | update_interval_ms = 0
  |                      ^
invalid value: integer `0`, expected `update_interval_ms` of at least 1)"},
        RefusedCase{"EndlessInterval", "[agent]\n[display]\nupdate_interval_ms = 1000000000001\n",
                    R"(TOML parse error at line 3, column 22
  |
3 | update_interval_ms = 1000000000001
  |                      ^^^^^^^^^^^^^
invalid value: integer `1000000000001`, expected `update_interval_ms` of at most 1000000000000)"},
        RefusedCase{"TooManyLines", "[agent]\n[display]\ndisplay_lines = 10001\n",
                    R"(TOML parse error at line 3, column 17
  |
3 | display_lines = 10001
  |                 ^^^^^
invalid value: integer `10001`, expected `display_lines` of at most 10000)"},
        RefusedCase{"TooManyAlerts", "[agent]\n[display]\nmax_alerts = 9223372036854775807\n",
                    R"(TOML parse error at line 3, column 14
  |
3 | max_alerts = 9223372036854775807
  |              ^^^^^^^^^^^^^^^^^^^
invalid value: integer `9223372036854775807`, expected `max_alerts` of at most 100000)"},
        RefusedCase{"IntegerForBoolean", "[agent]\n[display]\naudio_alerts = 1\n",
                    R"(TOML parse error at line 3, column 16
  |
3 | audio_alerts = 1
  |                ^
invalid type: integer `1`, expected a boolean)"},
        RefusedCase{"BooleanForText", "[agent]\n[display]\nmin_tier = true\n",
                    R"(TOML parse error at line 3, column 12
  |
3 | min_tier = true
  |            ^^^^
invalid type: boolean `true`, expected a string)"},
        RefusedCase{"UnusedKeyIsTypeChecked",
                    "[agent]\n[display]\nalways_on_top = \"a\\\"b\\\\\\n\"\n",
                    R"(TOML parse error at line 3, column 17
  |
3 | always_on_top = "a\"b\\\n"
  |                 ^^^^^^^^^^
invalid type: string "a\"b\\\n", expected a boolean)"},
        RefusedCase{"TableForOptionalText",
                    "[agent]\n[display]\n[connection]\napi_key = { a = 1 }\n",
                    R"(TOML parse error at line 4, column 11
  |
4 | api_key = { a = 1 }
  |           ^^^^^^^^^
invalid type: map, expected a string)"},
        RefusedCase{"MultiLineValueMarkedToTheLineEnd",
                    "[agent]\nlog_level = [ 1,\n  2 ]\n[display]\n",
                    R"(TOML parse error at line 2, column 13
  |
2 | log_level = [ 1,
  |             ^^^^
invalid type: sequence, expected a string)"},
        RefusedCase{"PositionalElement", "agent = [\"a\", 7]\n[display]\n",
                    R"(TOML parse error at line 1, column 15
  |
1 | agent = ["a", 7]
  |               ^
invalid type: integer `7`, expected a string)"},
        RefusedCase{"ColumnsCountCharacters",
                    "agent = {}\ndisplay = { min_tier = \"\xC3\xA9\xC3\xA9\", audio_alerts = 1 }\n",
                    "TOML parse error at line 2, column 45\n"
                    "  |\n"
                    "2 | display = { min_tier = \"\xC3\xA9\xC3\xA9\", audio_alerts = 1 }\n"
                    "  |                                             ^\n"
                    "invalid type: integer `1`, expected a boolean"},
        RefusedCase{"WideGutterFromLineTen",
                    "[agent]\n#\n#\n#\n#\n#\n#\n#\n#\n[display]\naudio_alerts = 1\n",
                    R"(TOML parse error at line 11, column 16
   |
11 | audio_alerts = 1
   |                ^
invalid type: integer `1`, expected a boolean)"},
        RefusedCase{"CrLfAndByteOrderMark",
                    "\xEF\xBB\xBF"
                    "agent = 5\r\n[display]\r\n",
                    R"(TOML parse error at line 1, column 9
  |
1 | agent = 5
  |         ^
invalid type: integer `5`, expected struct AgentConfig)"},
        RefusedCase{"FirstErrorInDocumentOrder", "[display]\nmin_tier = 1\n[agent]\nid = 2\n",
                    R"(TOML parse error at line 2, column 12
  |
2 | min_tier = 1
  |            ^
invalid type: integer `1`, expected a string)"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    DisplayModes, RefusedConfig,
    testing::Values(
        RefusedCase{"WrongCapitals", "[agent]\n[display]\ndisplay_mode = \"Standard\"\n",
                    R"(TOML parse error at line 3, column 16
  |
3 | display_mode = "Standard"
  |                ^^^^^^^^^^
unknown variant `Standard`, expected `compact` or `standard`)"},
        RefusedCase{"ControlCharactersAreNotShown",
                    "[agent]\n[display]\ndisplay_mode = \"\\u001b[2J\"\n",
                    "TOML parse error at line 3, column 16\n"
                    "  |\n"
                    "3 | display_mode = \"\\u001b[2J\"\n"
                    "  |                ^^^^^^^^^^^\n"
                    "unknown variant `\xEF\xBF\xBD[2J`, expected `compact` or `standard`"},
        RefusedCase{"EmptyTable", "[agent]\n[display]\ndisplay_mode = {}\n",
                    R"(TOML parse error at line 3, column 16
  |
3 | display_mode = {}
  |                ^^
wanted exactly 1 element, found 0 elements)"},
        RefusedCase{"HeaderTableWithoutKeys", "[agent]\n[display.display_mode]\n",
                    R"(TOML parse error at line 2, column 1
  |
2 | [display.display_mode]
  | ^^^^^^^^^^^^^^^^^^^^^^
wanted exactly 1 element, found 0 elements)"},
        RefusedCase{"TwoKeys",
                    "[agent]\n[display]\ndisplay_mode = { compact = {}, standard = {} }\n",
                    R"(TOML parse error at line 3, column 16
  |
3 | display_mode = { compact = {}, standard = {} }
  |                ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
wanted exactly 1 element, more than 1 element)"},
        RefusedCase{"UnknownKey", "[agent]\n[display]\ndisplay_mode = { Compact = {} }\n",
                    R"(TOML parse error at line 3, column 18
  |
3 | display_mode = { Compact = {} }
  |                  ^^^^^^^
unknown variant `Compact`, expected `compact` or `standard`)"},
        RefusedCase{"NonEmptyTableValue",
                    "[agent]\n[display]\ndisplay_mode = { compact = { x = 1 } }\n",
                    R"(TOML parse error at line 3, column 28
  |
3 | display_mode = { compact = { x = 1 } }
  |                            ^^^^^^^^^
expected empty table)"},
        RefusedCase{"NonEmptyArrayValue", "[agent]\n[display]\ndisplay_mode = { compact = [1] }\n",
                    R"(TOML parse error at line 3, column 28
  |
3 | display_mode = { compact = [1] }
  |                            ^^^
expected empty array)"},
        RefusedCase{"TextValue", "[agent]\n[display]\ndisplay_mode = { standard = \"x\" }\n",
                    R"(TOML parse error at line 3, column 29
  |
3 | display_mode = { standard = "x" }
  |                             ^^^
expected table, found string)"},
        RefusedCase{"DateTimeValue",
                    "[agent]\n[display]\ndisplay_mode = { standard = 1979-05-27 }\n",
                    R"(TOML parse error at line 3, column 29
  |
3 | display_mode = { standard = 1979-05-27 }
  |                             ^^^^^^^^^^
expected table, found datetime)"},
        RefusedCase{"Integer", "[agent]\n[display]\ndisplay_mode = 1\n",
                    R"(TOML parse error at line 3, column 16
  |
3 | display_mode = 1
  |                ^
wanted string or table)"},
        RefusedCase{"Array", "[agent]\n[display]\ndisplay_mode = []\n",
                    R"(TOML parse error at line 3, column 16
  |
3 | display_mode = []
  |                ^^
wanted string or table)"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusedConfig,
    testing::Values(
        RefusedCase{"KeyTwiceInATable", "[agent]\n[display]\nmax_alerts = 1\nmax_alerts = 2\n",
                    R"(TOML parse error at line 4, column 1
  |
4 | max_alerts = 2
  | ^
duplicate key `max_alerts` in table `display`)"},
        RefusedCase{"TableHeaderTwice", "[agent]\n[display]\n[display]\n",
                    R"(TOML parse error at line 3, column 1
  |
3 | [display]
  | ^
duplicate key `display` in document root)"},
        RefusedCase{"TopLevelKeyTwice", "agent = {}\nagent = {}\n[display]\n",
                    R"(TOML parse error at line 2, column 1
  |
2 | agent = {}
  | ^
duplicate key `agent` in document root)"},
        RefusedCase{"HeaderOverInlineTable", "agent = {}\n[agent]\n[display]\n",
                    R"(TOML parse error at line 2, column 1
  |
2 | [agent]
  | ^
duplicate key `agent` in document root)"},
        RefusedCase{"DottedKeyTwice", "display.max_alerts = 1\n  display . max_alerts = 2\n",
                    R"(TOML parse error at line 2, column 3
  |
2 |   display . max_alerts = 2
  |   ^
duplicate key `max_alerts` in table `display`)"},
        RefusedCase{"QuotedKeyTwice", "[agent]\n\"id\" = \"a\"\nid = \"b\"\n[display]\n",
                    R"(TOML parse error at line 3, column 1
  |
3 | id = "b"
  | ^
duplicate key `id` in table `agent`)"},
        RefusedCase{"KeyTwiceInAnInlineTable", "agent = { id = \"a\", 'id' = \"b\" }\n",
                    R"(TOML parse error at line 1, column 21
  |
1 | agent = { id = "a", 'id' = "b" }
  |                     ^
duplicate key `id` in table `agent`)"},
        RefusedCase{"NestedHeaderTwice",
                    "[agent]\n[display.display_mode]\ncompact = {}\n[\"display\".display_mode]\n",
                    R"(TOML parse error at line 4, column 1
  |
4 | ["display".display_mode]
  | ^
duplicate key `display_mode` in table `display`)"},
        RefusedCase{"HeaderThroughAValue", "[agent]\nid = \"x\"\n[agent.id.more]\n\n[display]\n",
                    R"(TOML parse error at line 3, column 1
  |
3 | [agent.id.more]
  | ^
duplicate key `id` in table `agent`)"},
        RefusedCase{"DottedKeyThroughAValue", "[agent]\nid = \"x\"\nid.more = 1\n",
                    R"(TOML parse error at line 3, column 1
  |
3 | id.more = 1
  | ^
duplicate key `id` in table `agent`)"},
        RefusedCase{"KeyTwiceInArrayOfTables", "[[extra.list]]\nk = 1\nk = 2\n",
                    R"(TOML parse error at line 3, column 1
  |
3 | k = 2
  | ^
duplicate key `k` in table `extra.list`)"},
        RefusedCase{"SyntaxErrorKeepsTheReadersMessage", "[agent]\nx = 1 2\n",
                    R"(TOML parse error at line 2, column 7
  |
2 | x = 1 2
  |       ^
Error while parsing key-value pair: expected a comment or whitespace, saw '2')"}),
    [](const auto& info) { return std::string(info.param.name); });

// The value texts are the JSON reader's; a TOML float keeps every digit of its value, and the
// line shown keeps its tabs.
INSTANTIATE_TEST_SUITE_P(
    ValueTexts, RefusedConfig,
    testing::Values(
        RefusedCase{"FloatPast2To53KeepsItsDigits", "[agent]\n[display]\ndisplay_lines = 1e23\n",
                    R"(TOML parse error at line 3, column 17
  |
3 | display_lines = 1e23
  |                 ^^^^
invalid type: floating point `99999999999999991611392.0`, expected usize)"},
        RefusedCase{"NegativeFloat", "[agent]\n[display]\nmax_alerts = -2.5e-3\n",
                    R"(TOML parse error at line 3, column 14
  |
3 | max_alerts = -2.5e-3
  |              ^^^^^^^
invalid type: floating point `-0.0025`, expected usize)"},
        RefusedCase{"StringWithControls",
                    "[agent]\n[display]\naudio_alerts = \"\xC3\xA9\\u0000\\u0007\\u0085\"\n",
                    "TOML parse error at line 3, column 16\n"
                    "  |\n"
                    "3 | audio_alerts = \"\xC3\xA9\\u0000\\u0007\\u0085\"\n"
                    "  |                ^^^^^^^^^^^^^^^^^^^^^\n"
                    "invalid type: string \"\xC3\xA9\\0\\u{7}\\u{85}\", expected a boolean"},
        RefusedCase{"TabsOfTheLineStay", "[agent]\n[display]\naudio_alerts =\t\"x\"\n",
                    "TOML parse error at line 3, column 16\n"
                    "  |\n"
                    "3 | audio_alerts =\t\"x\"\n"
                    "  |                ^^^\n"
                    "invalid type: string \"x\", expected a boolean"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Reading the file ------------------------------------------------------------------

TEST_F(ConfigFile, MissingFileGivesTheOsError) {
  const std::string path = dir_ + "/absent.toml";
  const auto config = Config::from_file(path);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().report(),
            "Failed to read config: " + path +
                "\n\nCaused by:\n    No such file or directory (os error 2)");
}

TEST_F(ConfigFile, DirectoryGivesTheOsError) {
  const auto config = Config::from_file(dir_);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(), "Failed to read config: " + dir_);
  EXPECT_EQ(config.error().causes(), std::vector<std::string>{"Is a directory (os error 21)"});
}

TEST_F(ConfigFile, PathIsShownAsGiven) {
  write("[agent]\n", "relative.toml");
  std::filesystem::current_path(dir_);
  const auto config = Config::from_file("./relative.toml");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(), "Failed to parse config: ./relative.toml");
}

TEST_F(ConfigFile, InvalidUtf8IsARefusedRead) {
  for (const std::string bad :
       {"\xFF", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    const std::string path = write("[agent]\nid = \"" + bad + "\"\n[display]\n");
    const auto config = Config::from_file(path);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(), "Failed to read config: " + path);
    EXPECT_EQ(config.error().causes(),
              std::vector<std::string>{"stream did not contain valid UTF-8"});
  }
}

TEST_F(ConfigFile, PathWithNulIsRefusedNotCut) {
  const std::string path = write("[agent]\n[display]\n");
  const auto config = Config::from_file(path + std::string("\0.x", 3));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().causes(),
            std::vector<std::string>{"file name contained an unexpected NUL byte"});
}

// A chain of headers nested past what the reader builds is refused, not a crash.
TEST_F(ConfigFile, OverlyDeepTablesAreRefused) {
  std::string header = "[agent]\n[x";
  for (int i = 0; i < 3000; ++i)
    header += ".y";
  const auto config = load(header + "]\n[display]\n");
  ASSERT_FALSE(config);
  ASSERT_EQ(config.error().causes().size(), 1u);
  const std::string& cause = config.error().causes()[0];
  EXPECT_TRUE(cause.starts_with("TOML parse error at line 2, column ")) << cause;
  EXPECT_TRUE(cause.ends_with("\nexceeded maximum nested table depth of 1024")) << cause;
}

// A file that never ends (a device) or one past the bound is refused at the bound instead of
// filling the memory; anything up to the bound, from a file or a pipe, is read whole.
TEST_F(ConfigFile, ReadingStopsAtTheBound) {
  const std::string past_bound = dir_ + "/past-bound.toml";
  std::ofstream(past_bound).close();
  std::filesystem::resize_file(past_bound, CONFIG_FILE_LIMIT + 1);
  for (const std::string& path : {std::string("/dev/zero"), past_bound}) {
    const auto config = Config::from_file(path);
    ASSERT_FALSE(config) << path;
    EXPECT_EQ(config.error().text(), "Failed to read config: " + path);
    EXPECT_EQ(config.error().causes(),
              std::vector<std::string>{"file is too large (more than 16777216 bytes)"});
  }

  // A file of just the bound is read; it fails only when parsed, at its first line.
  std::string at_bound = "not toml\n";
  at_bound += std::string(CONFIG_FILE_LIMIT - at_bound.size() - 1, '#') + "\n";
  const auto config = Config::from_file(write(at_bound));
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().text().starts_with("Failed to parse config: "))
      << config.error().text();
}

TEST_F(ConfigFile, PipeIsReadToItsEnd) {
  const std::string path = dir_ + "/pipe.toml";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(path) << "[agent]\nid = \"piped\"\n[display]\n"; });
  const auto config = Config::from_file(path);
  writer.join();
  ASSERT_TRUE(config) << config.error().report();
  EXPECT_EQ(config->agent.id, "piped");
}

TEST(SampleConfig, LoadsWithTheLocalBroker) {
  const auto config = Config::from_file(ORLENTA_SAMPLE_CONFIG);
  ASSERT_TRUE(config) << config.error().report();
  EXPECT_EQ(config->rabbitmq.url, "amqp://guest:guest@127.0.0.1:5673/%2f");
  EXPECT_EQ(config->rabbitmq.alerts_exchange, "quorbinet.alerts.evaluated");
  EXPECT_EQ(config->connection, ConnectionConfig{});
}

// --- Minimum tier ----------------------------------------------------------------------

TEST(MinQualityTier, OnlyAAndBInEitherCaseNameABetterTier) {
  const std::vector<std::pair<std::string, QualityTier>> cases{{"A", QualityTier::A},
                                                               {"a", QualityTier::A},
                                                               {"B", QualityTier::B},
                                                               {"b", QualityTier::B},
                                                               {"C", QualityTier::C},
                                                               {"c", QualityTier::C},
                                                               {"", QualityTier::C},
                                                               {"AB", QualityTier::C},
                                                               {" A", QualityTier::C},
                                                               {"A ", QualityTier::C},
                                                               {"X", QualityTier::C},
                                                               {"\xC3\xA1", QualityTier::C},
                                                               {"\xEF\xBD\x81", QualityTier::C}};
  for (const auto& [text, tier] : cases) {
    Config config;
    config.display.min_tier = text;
    EXPECT_EQ(config.min_quality_tier(), tier) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace orlenta::core
