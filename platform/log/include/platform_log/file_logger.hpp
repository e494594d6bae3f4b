// The process-wide logger writing the log file (or, when it cannot be opened, nothing).
#pragma once

#include <string>

namespace platform::log {

inline constexpr const char* LOG_FILE_PATH = "/tmp/orlenta.log";

struct LogOptions {
  bool color = true;
};

// Colour unless NO_COLOR holds a non-empty value; `no_color` is that value or null.
bool color_enabled(const char* no_color);

// The options this process's environment asks for.
LogOptions log_options_from_env();

// Installs spdlog's default logger at level INFO, appending whole lines to the file at
// `path` (created with mode 0600). Only a regular file of this user with a single link is
// used, and a symbolic link at `path` is never followed, so a file planted in a shared
// directory cannot redirect the log. When the file cannot be used the logger discards
// everything, silently. Returns whether the file is in use.
bool install_file_logger(const std::string& path, const LogOptions& options);

}  // namespace platform::log
