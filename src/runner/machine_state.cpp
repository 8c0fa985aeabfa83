// The load averages (getloadavg) and the UTC time of day (gmtime_r).
#include "machine_state.h"

#include <cstdlib>
#include <ctime>

namespace pb {

void ReadLoadAverages(double (&load)[3]) {
    if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = 0;
}

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace pb
