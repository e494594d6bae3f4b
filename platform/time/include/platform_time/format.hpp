// Text forms of instants for the table and the records.
#pragma once

#include <string>

#include "platform_time/instant.hpp"

namespace platform::time {

// "%H:%M:%S" of the local wall-clock time, as in "09:30:00" ("60" inside a leap second).
std::string format_local_hms(const LocalTime& time);

// "%m/%d" of the UTC date, as in "01/02".
std::string format_utc_month_day(UtcTime time);

// RFC 3339 in UTC with the offset "+00:00", seconds always, and a fraction of 3, 6 or 9
// digits only when the sub-second part is not zero, as in "2025-01-02T12:30:00.250+00:00".
// Years outside 0 to 9999 carry a sign ("+10000", "-0001").
std::string format_rfc3339_utc(UtcTime time);

}  // namespace platform::time
