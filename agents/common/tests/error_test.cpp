/*
 * Checks QuorbinetError's display text, variant index, fmt formatting, cause, debug form and move
 * behaviour. The table test runs all eleven variants, plus an empty text, through the same
 * assertions. The wrapping test shows that nesting one error's message inside another adds the
 * prefix once per level, and that nesting through text gives no cause.
 */
#include "quorbinet_common/error.hpp"

#include <gtest/gtest.h>

namespace quorbinet::common {
namespace {

using E = QuorbinetError;

TEST(QuorbinetError, DisplaysEachVariantWithItsPrefix) {
  struct Case {
    QuorbinetError error;
    std::size_t index;
    const char* display;
  };
  // The index column must follow the declaration order of Variant.
  const Case cases[] = {
      {E::ConfigError("bad"), 0, "Configuration error: bad"},
      {E::RabbitMQError("down"), 1, "RabbitMQ error: down"},
      {E::RabbitMQError(""), 1, "RabbitMQ error: "},
      {E::WebSocketError("gone"), 2, "WebSocket error: gone"},
      {E::SerializationError(JsonFailure("missing field `x` at line 1 column 2")), 3,
       "Serialization error: missing field `x` at line 1 column 2"},
      {E::TomlError(TomlFailure("expected '='")), 4, "TOML parse error: expected '='"},
      {E::IoError(IoFailure(std::make_error_code(std::errc::no_such_file_or_directory))), 5,
       "IO error: No such file or directory"},
      {E::AsyncError("joined"), 6, "Async error: joined"},
      {E::HealthCheckError("late"), 7, "Health check failed: late"},
      {E::ProcessingError("odd"), 8, "Message processing error: odd"},
      {E::ChannelError("closed"), 9, "Channel error: closed"},
      {E::Other("what"), 10, "Unknown error: what"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.index(), c.index);
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    // Only the three wrapping variants have a cause, and it is the wrapped error itself.
    const StdError* source = c.error.source();
    // Indices 3, 4 and 5 are SerializationError, TomlError and IoError.
    if (c.index == 3 || c.index == 4 || c.index == 5) {
      ASSERT_NE(source, nullptr) << c.display;
      // Cuts the cause's length off the end of the display text and appends the cause's text; this
      // only matches when the display text ends with the cause's own message.
      EXPECT_EQ(c.display,
                c.error.message().substr(0, c.error.message().size() - source->message().size()) +
                    source->message());
      EXPECT_EQ(source->source(), nullptr);
    } else {
      EXPECT_EQ(source, nullptr) << c.display;
    }
  }
}

TEST(QuorbinetError, WrappingEmbedsTheInnerDisplayTextOncePerLevel) {
  const E inner = E::RabbitMQError("Failed to create channel: connection closed");
  const E middle = E::RabbitMQError(
      fmt::format("Failed to create replacement channel for slot {}: {}", 0, inner.message()));
  const E outer = E::RabbitMQError(fmt::format("Outer: {}", middle.message()));
  EXPECT_EQ(middle.message(),
            "RabbitMQ error: Failed to create replacement channel for slot 0: RabbitMQ error: "
            "Failed to create channel: connection closed");
  auto count = [](const std::string& text) {
    std::size_t n = 0;
    // Counts every occurrence of the prefix: middle has its own plus inner's, and outer adds one
    // more.
    for (auto at = text.find("RabbitMQ error: "); at != std::string::npos;
         at = text.find("RabbitMQ error: ", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(middle.message()), 2u);
  EXPECT_EQ(count(outer.message()), 3u);
  // Errors nested through text are RabbitMQError, which has no cause.
  EXPECT_EQ(outer.source(), nullptr);
}

TEST(QuorbinetError, DebugFormQuotesAndEscapesThePayload) {
  EXPECT_EQ(E(E::RabbitMQError("abc")).debug(), "RabbitMQError(\"abc\")");
  EXPECT_EQ(E(E::Other("a\"b\\c\nd\x01")).debug(), "Other(\"a\\\"b\\\\c\\nd\\u{1}\")");
  EXPECT_EQ(E(E::SerializationError(JsonFailure("x"))).debug(),
            "SerializationError(JsonFailure(\"x\"))");
}

TEST(QuorbinetError, MovesItsPayload) {
  // A long payload; after the move the target still holds the same text and the same alternative.
  E error = E::RabbitMQError(std::string(100, 'x'));
  E moved = std::move(error);
  EXPECT_EQ(moved.message(), "RabbitMQ error: " + std::string(100, 'x'));
  ASSERT_NE(moved.get_if<E::RabbitMQError>(), nullptr);
  EXPECT_EQ(moved.get_if<E::Other>(), nullptr);
}

}  // namespace
}  // namespace quorbinet::common
