#pragma once

#include <cstdio>
#include <string>

namespace velkast::bench {

// 19200 baud at 8N1: ten bit times a byte.
inline constexpr double lineBytesPerSecond = 1920.0;

// One row of the table scripts/bench.sh prints; the script picks these out of the output.
inline void printFigure(const std::string& figure, const std::string& value, const std::string& bound,
                        bool holds)
{
    std::printf("FIGURE\t%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), bound.c_str(),
                holds ? "yes" : "no");
    std::fflush(stdout);
}

// A row that backs up a bounded one: no bound of its own.
inline void printInfo(const std::string& figure, const std::string& value)
{
    std::printf("FIGURE\t%s\t%s\t-\t-\n", figure.c_str(), value.c_str());
    std::fflush(stdout);
}

inline std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace velkast::bench
