#pragma once

#include "UniqueFd.h"

#include <optional>
#include <string>

namespace velkast::sim {

// A pseudo-terminal for the module: the master it serves, the slave the client opens.
struct Terminal {
    UniqueFd master; // non-blocking
    std::string slave;
};

// A new pseudo-terminal with the line set up raw; nothing, with a message on standard error, if none.
std::optional<Terminal> openTerminal();

// Points the symbolic link at the target in one step; anything that is not a symbolic link is left alone.
bool placeLink(const std::string& link, const std::string& target);

// Removes the link unless someone has pointed it elsewhere meanwhile.
void removeLink(const std::string& link, const std::string& target);

} // namespace velkast::sim
