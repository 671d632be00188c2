/*
 * Reads errno, so call it before anything else can change that.
 */
#include "Fail.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velkast::sim {

void fail(const char* what)
{
    std::fprintf(stderr, "velkast-sim: %s: %s\n", what, std::strerror(errno));
}

} // namespace velkast::sim
