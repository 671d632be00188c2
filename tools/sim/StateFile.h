#pragma once

#include <cstdint>
#include <string>

namespace velkast::sim {

// Writes the unit's outputs to the file as a mask in two upper-case hexadecimal digits and LF. The file
// is replaced in one step, so that a reader sees the old state or the new one, never a file half
// written. False, with a message on standard error, if it cannot be.
bool writeState(const std::string& path, std::uint8_t outputs);

} // namespace velkast::sim
