#pragma once

// The platform's half of looking at a port (PortScan_unix.cpp, PortScan_win.cpp).

#include "PortScan.h"

#include <optional>

namespace velkast::serial::detail {

enum class Question {
    Exists,         // whether the device exists, held or not (ShowPortsInUse)
    WithoutOpening, // Looking::WithoutOpening
    ByOpening,      // Looking::ByOpening
};

// How the port (its number and device set) looks; nothing when its device does not exist.
std::optional<PortLook> lookAtPortDevice(PortLook port, Question question);

} // namespace velkast::serial::detail
