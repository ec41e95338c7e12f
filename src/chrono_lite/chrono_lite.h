// The sweep's time stamp: civil UTC time from the wall clock, computed by hand
// so it needs no time-zone database.
#pragma once

#include <cstdint>
#include <string>

namespace vexil::chrono_lite {

// "YYYY-MM-DDTHH:MM:SS (epoch+Ns)" for the current wall-clock second.
std::string now_iso();

// The same text for a given count of seconds since the Unix epoch.
std::string iso_from_epoch(uint64_t seconds);

}  // namespace vexil::chrono_lite
