#include "platform_amqp/error.hpp"

#include <array>
#include <utility>

namespace platform::amqp {

std::string_view reply_code_name(std::uint16_t code) {
  static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 19> names{{
      {200, "REPLY_SUCCESS"},       {311, "CONTENT_TOO_LARGE"}, {312, "NO_ROUTE"},
      {313, "NO_CONSUMERS"},        {320, "CONNECTION_FORCED"}, {402, "INVALID_PATH"},
      {403, "ACCESS_REFUSED"},      {404, "NOT_FOUND"},         {405, "RESOURCE_LOCKED"},
      {406, "PRECONDITION_FAILED"}, {501, "FRAME_ERROR"},       {502, "SYNTAX_ERROR"},
      {503, "COMMAND_INVALID"},     {504, "CHANNEL_ERROR"},     {505, "UNEXPECTED_FRAME"},
      {506, "RESOURCE_ERROR"},      {530, "NOT_ALLOWED"},       {540, "NOT_IMPLEMENTED"},
      {541, "INTERNAL_ERROR"},
  }};
  for (const auto& [value, name] : names) {
    if (value == code) return name;
  }
  return {};
}

std::string describe_reply(std::uint16_t code, std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  std::string out = fmt::format("{}", code);
  const std::string_view name = reply_code_name(code);
  if (!name.empty() && !clean.starts_with(name)) {
    out += ' ';
    out += name;
    if (!clean.empty()) out += " -";
  }
  if (!clean.empty()) {
    out += ' ';
    out += clean;
  }
  return out;
}

}  // namespace platform::amqp
