/*
 * Rethrows the captured exception to match its type in order. Boost and standard system errors and
 * exhausted memory become operating-system error text, other standard exceptions give their own
 * message, and anything else gives a fixed text.
 */
#include "failure_text.hpp"

#include <boost/system/system_error.hpp>

#include <new>
#include <system_error>

#include "platform_terminal/os_error.hpp"

namespace orlenta::tui {

std::string failure_text(std::exception_ptr failure) {
  using platform::terminal::os_error_text;
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    return os_error_text(error.code());
  } catch (const std::system_error& error) {
    return os_error_text(error.code());
  } catch (const std::bad_alloc&) {
    return os_error_text(std::make_error_code(std::errc::not_enough_memory));
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace orlenta::tui
