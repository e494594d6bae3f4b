#include "orlenta_core/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "config_reader.hpp"
#include "platform_text/utf8.hpp"
#include "toml_document.hpp"
#include "toml_error.hpp"

namespace orlenta::core {

std::string default_agent_id() {
  return "orlenta-1";
}
std::string default_log_level() {
  return "info";
}
std::string default_min_tier() {
  return "C";
}
std::string default_alerts_exchange() {
  return "quorbinet.alerts.evaluated";
}

namespace {

using platform::error::Error;

Error os_error(int number) {
  return Error(fmt::format("{} (os error {})", std::system_category().message(number), number));
}

// The whole file; a directory fails on the first read, as a file that cannot be read. Read
// to its end rather than by its size, so that pipes work too.
std::expected<std::string, Error> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int number = errno;
      ::close(fd);
      return std::unexpected(os_error(number));
    }
    if (got == 0) break;
    if (content.size() + static_cast<std::size_t>(got) > CONFIG_FILE_LIMIT) {
      ::close(fd);
      return std::unexpected(
          Error(fmt::format("file is too large (more than {} bytes)", CONFIG_FILE_LIMIT)));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace

std::expected<Config, Error> Config::from_file(std::string_view path) {
  const std::string path_text(path);
  // The system call would see only the part before the NUL: another file.
  auto content = path_text.find('\0') == std::string::npos
                     ? read_file(path_text)
                     : std::unexpected(Error("file name contained an unexpected NUL byte"));
  if (!content) {
    return std::unexpected(
        std::move(content.error()).context("Failed to read config: " + path_text));
  }
  if (!platform::text::is_valid(*content)) {
    return std::unexpected(
        Error("stream did not contain valid UTF-8").context("Failed to read config: " + path_text));
  }
  std::string_view document = *content;
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);

  auto parse_failure = [&](const toml::Fault& fault) {
    return std::unexpected(
        Error(toml::describe(document, fault)).context("Failed to parse config: " + path_text));
  };
  const auto root = toml::parse(document);
  if (!root) return parse_failure(root.error());
  auto config = read_config(*root);
  if (!config) return parse_failure(config.error());
  return std::move(*config);
}

quorbinet::types::QualityTier Config::min_quality_tier() const {
  // Only "a" and "b" upper-case to the one-byte texts "A" and "B".
  using quorbinet::types::QualityTier;
  const std::string& tier = display.min_tier;
  if (tier == "A" || tier == "a") return QualityTier::A;
  if (tier == "B" || tier == "b") return QualityTier::B;
  return QualityTier::C;
}

}  // namespace orlenta::core
