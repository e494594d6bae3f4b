#include "failure_text.hpp"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orlenta::tui {
namespace {

TEST(FailureTextTest, SaysTheOperatingSystemErrorElseTheMessage) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::string text;
  };
  const Case cases[] = {
      {"Asio's reactor",
       std::make_exception_ptr(boost::system::system_error(
           boost::system::error_code(EMFILE, boost::system::system_category()), "epoll")),
       "Too many open files (os error 24)"},
      {"a thread", std::make_exception_ptr(std::system_error(EAGAIN, std::system_category())),
       "Resource temporarily unavailable (os error 11)"},
      {"memory", std::make_exception_ptr(std::bad_alloc()), "Cannot allocate memory (os error 12)"},
      {"anything else", std::make_exception_ptr(std::runtime_error("odd")), "odd"},
      {"not an exception", std::make_exception_ptr(7), "unknown exception"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_text(c.failure), c.text) << c.name;
}

}  // namespace
}  // namespace orlenta::tui
