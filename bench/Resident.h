#pragma once

#include <fstream>
#include <string>

namespace velkast::bench {

// VmRSS of a process ("self" or a pid) in MB (10^6 bytes), from /proc; -1 when it is gone.
inline double residentMB(const std::string& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string field;
    while (status >> field) {
        if (field == "VmRSS:") {
            long kib = -1;
            status >> kib;
            return static_cast<double>(kib) * 1024 / 1e6;
        }
    }
    return -1;
}

} // namespace velkast::bench
