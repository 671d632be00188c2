#pragma once

// The platform's half of looking at a port (PortScan_unix.cpp, PortScan_win.cpp).

#include "PortScan.h"

#include <memory>
#include <optional>

namespace velkast::serial::detail {

// Held while the ports of one scan or listing are looked at, so that the looks share what is the
// same for all of them: on Linux one walk through /proc and at most one read of /proc/locks.
class ScanScope {
public:
    ScanScope();
    ~ScanScope();
    ScanScope(const ScanScope&) = delete;
    ScanScope& operator=(const ScanScope&) = delete;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// Whether the device exists, held or not, as IsPortAvailable asks with ShowPortsInUse on.
bool portDeviceExists(const QString& device);

// How the port (its number and device set) looks; nothing when its device does not exist.
std::optional<PortLook> lookAtPortDevice(PortLook port, Looking how);

// What the scan tells of a port it looked at: why it is left out although its device exists (held
// by another program, or refused), and a note for a listed one, where the platform says.
void explainAvailability(const PortLook& port, QString* whyNot, QString* note);

} // namespace velkast::serial::detail
