/*
 * Checks how errors and close frames become text. Each ErrorKind puts its prefix before the
 * detail, and the two closed kinds stand alone with an empty detail. status_text pairs a code with
 * its phrase, and debug_text renders an optional close frame. Every case builds its value directly
 * and compares the whole string, so a changed prefix, phrase or quoting shows up as one failing
 * row.
 */
#include "platform_websocket/error.hpp"

#include <gtest/gtest.h>

#include "platform_websocket/frame.hpp"

namespace platform::websocket {
namespace {

TEST(ErrorTest, DisplayTextCarriesTheKindsPrefix) {
  const struct {
    ErrorKind kind;
    const char* detail;
    const char* text;
  } cases[] = {
      {ErrorKind::Url, "No host name in the URL", "URL error: No host name in the URL"},
      {ErrorKind::HttpFormat, "empty string", "HTTP format error: empty string"},
      {ErrorKind::Io, "Connection refused (os error 111)",
       "IO error: Connection refused (os error 111)"},
      {ErrorKind::Tls, "Invalid DNS name", "TLS error: Invalid DNS name"},
      {ErrorKind::Http, "401 Unauthorized", "HTTP error: 401 Unauthorized"},
      {ErrorKind::Protocol, "Handshake not finished",
       "WebSocket protocol error: Handshake not finished"},
      {ErrorKind::ConnectionClosed, "", "Connection closed normally"},
      {ErrorKind::AlreadyClosed, "", "Trying to work with closed connection"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Error(c.kind, c.detail).text(), c.text);
  }
}

// A code outside the known table, such as 599, keeps its number and gets a placeholder phrase.
TEST(ErrorTest, StatusTextUsesTheCanonicalPhrase) {
  EXPECT_EQ(status_text(101), "101 Switching Protocols");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// Codes are named by range: 1000, 1001 and 1008 by name, 2000 as reserved, 3001 and 4000 by
// number, and 1004 as bad. In the reason, quotes, newlines, backslashes and control bytes such as
// 0x1b are escaped.
TEST(CloseFrameTest, DebugTextNamesTheCodeAndQuotesTheReason) {
  const struct {
    std::optional<CloseFrame> frame;
    const char* text;
  } cases[] = {
      {std::nullopt, "None"},
      {CloseFrame{1000, "bye"}, R"(Some(CloseFrame { code: Normal, reason: "bye" }))"},
      {CloseFrame{1001, ""}, R"(Some(CloseFrame { code: Away, reason: "" }))"},
      {CloseFrame{1008, "bad \"key\"\n"},
       R"(Some(CloseFrame { code: Policy, reason: "bad \"key\"\n" }))"},
      {CloseFrame{2000, "x"}, R"(Some(CloseFrame { code: Reserved(2000), reason: "x" }))"},
      {CloseFrame{3001, "x"}, R"(Some(CloseFrame { code: Iana(3001), reason: "x" }))"},
      {CloseFrame{4000, "a\\b\x1b[2J"},
       R"(Some(CloseFrame { code: Library(4000), reason: "a\\b\u{1b}[2J" }))"},
      {CloseFrame{1004, ""}, R"(Some(CloseFrame { code: Bad(1004), reason: "" }))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.frame), c.text);
  }
}

}  // namespace
}  // namespace platform::websocket
