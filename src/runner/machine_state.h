// The machine's load and the time of day, as a run's report records them.
#pragma once

#include <string>

namespace pb {

// The 1, 5 and 15 minute load averages into load; all three 0 when they cannot be read.
void ReadLoadAverages(double (&load)[3]);

// The present time in UTC, ISO 8601 to the second: "2026-12-22T07:16:16Z".
std::string UtcTimestamp();

}  // namespace pb
