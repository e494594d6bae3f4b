// Where the table and the legend are written: standard output and standard error, or a
// buffer in tests.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace orlenta::tui {

class ScreenWriter {
 public:
  virtual ~ScreenWriter() = default;
  // Writes all of `bytes`; failures are not reported (the screen is best effort).
  virtual void write(std::string_view bytes) = 0;
};

// Writes straight to a file descriptor, without buffering, so one write() per call. With
// `quiet_on_broken_pipe`, a pipe whose reader is gone fails the write like a full device,
// without SIGPIPE.
class FdWriter final : public ScreenWriter {
 public:
  explicit FdWriter(int fd, bool quiet_on_broken_pipe = false)
      : fd_(fd), quiet_on_broken_pipe_(quiet_on_broken_pipe) {}
  void write(std::string_view bytes) override;

 private:
  int fd_;
  bool quiet_on_broken_pipe_;
};

// A stream buffer that hands everything to a writer at once, for text made by stream users.
class WriterBuffer final : public std::streambuf {
 public:
  explicit WriterBuffer(ScreenWriter& writer) : writer_(writer) {}

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;

 private:
  ScreenWriter& writer_;
};

// Keeps everything written, and how many write calls it took.
class CapturingWriter final : public ScreenWriter {
 public:
  void write(std::string_view bytes) override {
    text_.append(bytes);
    ++writes_;
  }
  const std::string& text() const { return text_; }
  std::size_t writes() const { return writes_; }
  void clear() {
    text_.clear();
    writes_ = 0;
  }

 private:
  std::string text_;
  std::size_t writes_ = 0;
};

FdWriter& standard_output();
FdWriter& standard_error();

}  // namespace orlenta::tui
