/*
 * Tests Error. Context must put new text outermost and leave the original untouched, with_context
 * must wrap only failures, and report() must match expected text byte for byte. The chain() helper
 * builds each error from its innermost text outward, so each case lists texts in the order they
 * would be wrapped.
 */
#include "platform_error/error.hpp"

#include <gtest/gtest.h>

namespace platform::error {
namespace {

// Needs at least one text. The first becomes the innermost error, and each later one is wrapped
// around it.
Error chain(std::vector<std::string> texts_innermost_first) {
  Error error(texts_innermost_first.front());
  for (std::size_t i = 1; i < texts_innermost_first.size(); ++i) {
    error = std::move(error).context(texts_innermost_first[i]);
  }
  return error;
}

TEST(Error, ContextPutsTheNewTextOutermost) {
  const Error inner("connection refused");
  // The const& overload copies, so inner is expected to stay as it was.
  const Error outer = inner.context("Failed to create RabbitMQ pool").context("Failed to start");
  EXPECT_EQ(outer.text(), "Failed to start");
  EXPECT_EQ(outer.causes(),
            (std::vector<std::string>{"Failed to create RabbitMQ pool", "connection refused"}));
  EXPECT_EQ(inner.text(), "connection refused");
  EXPECT_TRUE(inner.causes().empty());
  // fmt shows only the outermost text.
  EXPECT_EQ(fmt::format("[{}]", outer), "[Failed to start]");
}

TEST(Error, WithContextWrapsOnlyAFailure) {
  const auto failed =
      with_context(std::expected<int, Error>(std::unexpect, "refused"), "Failed to connect");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Failed to connect");
  EXPECT_EQ(failed.error().causes(), std::vector<std::string>{"refused"});
  // A success passes through unchanged, with its value 7.
  EXPECT_EQ(with_context(std::expected<int, Error>(7), "Failed to connect"), 7);
}

struct ReportCase {
  const char* name;
  std::vector<std::string> innermost_first;
  std::string report;
};

class ErrorReport : public testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReport, IsByteExact) {
  // A missing or extra blank, newline or indent in the report fails the comparison.
  EXPECT_EQ(chain(GetParam().innermost_first).report(), GetParam().report);
}

// Innermost first: "cause 10" is the innermost, "cause 0" the outermost cause.
std::vector<std::string> eleven_causes() {
  std::vector<std::string> texts{"outer"};
  for (int i = 0; i < 11; ++i)
    texts.insert(texts.begin(), "cause " + std::to_string(i));
  return texts;
}

// The cases cover no cause, an only cause with a four-blank indent, numbered causes, two-digit
// alignment at 10, continuation indents of four and seven blanks, and an outermost text whose
// lines get no indent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorReport,
    testing::Values(
        ReportCase{"NoCause", {"Failed to enable raw mode"}, "Failed to enable raw mode"},
        ReportCase{"OneCause",
                   {"No such file or directory (os error 2)", "Failed to read config: a.toml"},
                   "Failed to read config: a.toml\n"
                   "\n"
                   "Caused by:\n"
                   "    No such file or directory (os error 2)"},
        ReportCase{"TwoCauses",
                   {"RabbitMQ error: connection refused", "Failed to create RabbitMQ pool",
                    "Failed to create alert consumer"},
                   "Failed to create alert consumer\n"
                   "\n"
                   "Caused by:\n"
                   "    0: Failed to create RabbitMQ pool\n"
                   "    1: RabbitMQ error: connection refused"},
        ReportCase{"ElevenCauses", eleven_causes(),
                   "outer\n\nCaused by:\n"
                   "    0: cause 0\n    1: cause 1\n    2: cause 2\n    3: cause 3\n"
                   "    4: cause 4\n    5: cause 5\n    6: cause 6\n    7: cause 7\n"
                   "    8: cause 8\n    9: cause 9\n   10: cause 10"},
        ReportCase{"MultiLineOnlyCause",
                   {"line one\n  |\nline three", "Failed to parse config: a.toml"},
                   "Failed to parse config: a.toml\n"
                   "\n"
                   "Caused by:\n"
                   "    line one\n"
                   "      |\n"
                   "    line three"},
        ReportCase{"MultiLineNumberedCauses",
                   {"TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `agent`",
                    "Failed to parse config: a.toml", "Failed to load config from a.toml"},
                   "Failed to load config from a.toml\n"
                   "\n"
                   "Caused by:\n"
                   "    0: Failed to parse config: a.toml\n"
                   "    1: TOML parse error at line 1, column 1\n"
                   "         |\n"
                   "       1 | \n"
                   "         | ^\n"
                   "       missing field `agent`"},
        ReportCase{"MultiLineOutermostIsNotIndented",
                   {"cause", "first\nsecond"},
                   "first\nsecond\n\nCaused by:\n    cause"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::error
