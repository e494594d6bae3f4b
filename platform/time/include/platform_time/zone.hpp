// The local time zone (as TZ or the system configures it) at a given instant.
#pragma once

#include "platform_time/instant.hpp"

namespace platform::time {

// The instant with the local zone's offset at that instant. A changed TZ takes effect at
// once; a changed system zone (/etc/localtime) within a second. An instant the C library
// cannot place in the zone gets offset 0.
LocalTime to_local(UtcTime instant);

}  // namespace platform::time
