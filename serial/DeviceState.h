#pragma once

namespace velkast::serial {

// What looking at a device found.
enum class DeviceState {
    Free,             // nothing keeps it from this program
    Missing,          // no such device (a dangling link included)
    Held,             // another program holds it by one of the conventions
    PermissionDenied, // this user may not open it for reading and writing
    Unusable,         // exists but cannot serve as a serial port (not a terminal, no hardware)
};

} // namespace velkast::serial
