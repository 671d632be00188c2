#pragma once

// The platform's half of looking at a port (PortScan_unix.cpp, PortScan_win.cpp).

#include "PortScan.h"

#include <optional>

namespace velkast::serial::detail {

// Whether the device exists, held or not, as IsPortAvailable asks with ShowPortsInUse on.
bool portDeviceExists(const QString& device);

// How the port (its number and device set) looks; nothing when its device does not exist.
std::optional<PortLook> lookAtPortDevice(PortLook port, Looking how);

// What the scan tells of a port it looked at: why it is left out although its device exists (held
// by another program, or refused), and a note for a listed one, where the platform says.
void explainAvailability(const PortLook& port, QString* whyNot, QString* note);

} // namespace velkast::serial::detail
