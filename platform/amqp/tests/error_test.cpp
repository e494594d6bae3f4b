#include "platform_amqp/error.hpp"

#include <gtest/gtest.h>

namespace platform::amqp {
namespace {

TEST(DescribeReply, CarriesCodeNameAndText) {
  struct Case {
    std::uint16_t code;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {404, "NOT_FOUND - no queue 'q' in vhost '/'", "404 NOT_FOUND - no queue 'q' in vhost '/'"},
      {406, "inequivalent arg 'x'", "406 PRECONDITION_FAILED - inequivalent arg 'x'"},
      {320, "", "320 CONNECTION_FORCED"},
      {999, "odd", "999 odd"},
      {403, "ACCESS_REFUSED - a\nb\x1b[31m", "403 ACCESS_REFUSED - a?b?[31m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_reply(c.code, c.text), c.expected) << c.code;
}

TEST(ReplyCodeName, KnowsTheProtocolCodesOnly) {
  EXPECT_EQ(reply_code_name(406), "PRECONDITION_FAILED");
  EXPECT_EQ(reply_code_name(541), "INTERNAL_ERROR");
  EXPECT_EQ(reply_code_name(407), "");
}

TEST(Error, FormatsAsItsMessage) {
  const Error error(ErrorKind::ChannelClosed, "channel closed by broker: 404 NOT_FOUND - x", 404);
  EXPECT_EQ(fmt::format("[{}]", error), "[channel closed by broker: 404 NOT_FOUND - x]");
  EXPECT_EQ(error.reply_code(), 404);
}

}  // namespace
}  // namespace platform::amqp
