/*
 * Puts a terminal into raw mode and gives its saved mode back when the RawMode is disabled,
 * assigned over or destroyed. Each active object holds an emergency-restore entry that is armed
 * before the switch and dropped after the restore. The entry's stop count lets stopped_since_asked
 * notice stops, after which the caller can use resume to take raw mode back.
 */
#include "platform_terminal/raw_mode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "emergency_restore.hpp"

namespace platform::terminal {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

std::expected<RawMode, std::error_code> fail(int fd, bool owns_fd, std::error_code error) {
  if (owns_fd) ::close(fd);
  return std::unexpected(error);
}

}  // namespace

std::expected<RawMode, std::error_code> RawMode::enable() {
  // Standard input is used when it is a terminal. Otherwise the controlling terminal is opened,
  // and it is owned so that release closes it.
  if (::isatty(STDIN_FILENO) == 1) return enable_on(STDIN_FILENO);
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  auto mode = enable_on(fd);
  if (!mode) return fail(fd, true, mode.error());
  mode->owns_fd_ = true;
  return mode;
}

std::expected<RawMode, std::error_code> RawMode::enable_on(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return std::unexpected(last_error());
  termios raw = saved;
  ::cfmakeraw(&raw);

  // Armed before the switch, so that no moment in raw mode goes without a way back.
  detail::install_emergency_restore();
  const int slot = detail::arm_restore(fd, saved, raw);
  // All restore entries are taken, so no switch is made and the failure is reported as EAGAIN.
  if (slot < 0)
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    const std::error_code error = last_error();
    // The terminal was never switched, so the entry is dropped again.
    detail::disarm_restore(slot);
    return std::unexpected(error);
  }
  return RawMode(fd, false, saved, slot);
}

RawMode::RawMode(int fd, bool owns_fd, const termios& saved, int slot)
    : fd_(fd),
      owns_fd_(owns_fd),
      saved_(saved),
      slot_(slot),
      seen_stops_(detail::stop_count(slot)) {}

RawMode::RawMode(RawMode&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owns_fd_(std::exchange(other.owns_fd_, false)),
      saved_(other.saved_),
      slot_(std::exchange(other.slot_, -1)),
      seen_stops_(other.seen_stops_) {}

RawMode& RawMode::operator=(RawMode&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    owns_fd_ = std::exchange(other.owns_fd_, false);
    saved_ = other.saved_;
    slot_ = std::exchange(other.slot_, -1);
    seen_stops_ = other.seen_stops_;
  }
  return *this;
}

RawMode::~RawMode() {
  release();
}

std::expected<void, std::error_code> RawMode::disable() {
  if (!active()) return {};
  // Any stop handler that is putting raw mode back right now finishes first, and none does so
  // afterwards, so the saved mode set next is the one that stays.
  detail::begin_release(slot_);
  // Restored before the entry is dropped: a signal in between only restores twice.
  const bool restored = ::tcsetattr(fd_, TCSANOW, &saved_) == 0;
  const std::error_code error = restored ? std::error_code{} : last_error();
  detail::disarm_restore(std::exchange(slot_, -1));
  if (!restored) return std::unexpected(error);
  return {};
}

std::expected<void, std::error_code> RawMode::resume() {
  if (!active()) return {};
  termios raw = saved_;
  ::cfmakeraw(&raw);
  // SIGCONT itself may interrupt the call.
  while (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return {};
}

bool RawMode::stopped_since_asked() {
  if (!active()) return false;
  const std::uint32_t stops = detail::stop_count(slot_);
  // Stores the new count and compares it with the old one, so each change is reported once. For
  // example, counts 4 then 5 give true, then false until the next stop.
  return stops != std::exchange(seen_stops_, stops);
}

void RawMode::release() {
  (void)disable();
  if (owns_fd_) ::close(fd_);
  owns_fd_ = false;
  fd_ = -1;
}

}  // namespace platform::terminal
