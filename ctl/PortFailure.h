#pragma once

#include "Failure.h"
#include "PortChoice.h"

namespace velkast::serial {
class PortError;
}

namespace velkast::ctl {

class Link;

// A failure of the chosen port as velkast-ctl says it: "COM3 (/dev/ttyUSB0): why", or
// "/dev/ttyUSB0: why" for a port given as a device, with the reason its cause calls for.
Failure portFailure(const PortChoice& port, const serial::PortError& error);

// Opens the chosen port.
// Throws:
//   Failure  NoDevice, Held, Permission or NotASerialPort, as the port error's unusable() tells; Io
//            for any other failure of the open
void openPort(Link& link, const PortChoice& port);

} // namespace velkast::ctl
