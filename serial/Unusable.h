#pragma once

namespace velkast::serial {

// Why a port's device cannot be used: one reason, whether looking at the device, claiming it or
// the port component's open found it. Plain C++, as the port error that carries it.
enum class Unusable {
    NoDevice,         // no device for the port, or no such device (a dangling link included)
    Held,             // another program holds it
    PermissionDenied, // this user may not open it for reading and writing
    NotASerialPort,   // it exists but serves as no serial port (not a terminal, no hardware behind it)
};

} // namespace velkast::serial
