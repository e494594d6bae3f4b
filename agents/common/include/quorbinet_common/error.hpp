// QuorbinetError: the product family's error type, one variant per failure area.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace quorbinet::common {

// The family's standard error interface: a display text and, for wrapping errors, a cause.
class StdError {
 public:
  virtual ~StdError() = default;
  virtual std::string message() const = 0;
  virtual const StdError* source() const { return nullptr; }
};

// Lower-level errors that some variants wrap. Each shows its own text and has no cause.
class JsonFailure final : public StdError {
 public:
  explicit JsonFailure(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

class TomlFailure final : public StdError {
 public:
  explicit TomlFailure(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

class IoFailure final : public StdError {
 public:
  explicit IoFailure(std::error_code code) : code_(code) {}
  std::string message() const override { return code_.message(); }
  std::error_code code() const { return code_; }

 private:
  std::error_code code_;
};

class QuorbinetError final : public StdError {
 public:
  // The payload types carry constructors so that none is an aggregate (see FieldTable).
  struct ConfigError {
    explicit ConfigError(std::string text) : text(std::move(text)) {}
    std::string text;
  };
  struct RabbitMQError {
    explicit RabbitMQError(std::string text) : text(std::move(text)) {}
    std::string text;
  };
  struct WebSocketError {
    explicit WebSocketError(std::string text) : text(std::move(text)) {}
    std::string text;
  };
  struct SerializationError {
    explicit SerializationError(JsonFailure error) : error(std::move(error)) {}
    JsonFailure error;
  };
  struct TomlError {
    explicit TomlError(TomlFailure error) : error(std::move(error)) {}
    TomlFailure error;
  };
  struct IoError {
    explicit IoError(IoFailure error) : error(std::move(error)) {}
    IoFailure error;
  };
  struct AsyncError {
    explicit AsyncError(std::string text) : text(std::move(text)) {}
    std::string text;
  };
  struct HealthCheckError {
    explicit HealthCheckError(std::string text) : text(std::move(text)) {}
    std::string text;
  };
  struct ProcessingError {
    explicit ProcessingError(std::string text) : text(std::move(text)) {}
    std::string text;
  };
  struct ChannelError {
    explicit ChannelError(std::string text) : text(std::move(text)) {}
    std::string text;
  };
  struct Other {
    explicit Other(std::string text) : text(std::move(text)) {}
    std::string text;
  };

  // In declaration order; the index is the variant's number.
  using Variant =
      std::variant<ConfigError, RabbitMQError, WebSocketError, SerializationError, TomlError,
                   IoError, AsyncError, HealthCheckError, ProcessingError, ChannelError, Other>;

  template <typename V>
  requires std::is_constructible_v<Variant, V&&> &&
      (!std::is_same_v<std::decay_t<V>, QuorbinetError>)QuorbinetError(V&& variant)
      : value_(std::forward<V>(variant)) {}  // NOLINT: a variant is one

  const Variant& value() const { return value_; }
  std::size_t index() const { return value_.index(); }
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  // The variant's prefix followed by its text or by the wrapped error's display text.
  std::string message() const override;
  // The wrapped error of SerializationError, TomlError and IoError; nothing for the others.
  const StdError* source() const override;
  // The variant's name and its payload, e.g. RabbitMQError("abc").
  std::string debug() const;

 private:
  Variant value_;
};

}  // namespace quorbinet::common

template <>
struct fmt::formatter<quorbinet::common::QuorbinetError> : fmt::formatter<std::string_view> {
  auto format(const quorbinet::common::QuorbinetError& error, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
