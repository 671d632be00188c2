#include "OpenRefusal_p.h"

namespace velkast::serial::detail {

// The system refuses a second opener itself, with "access denied", and keeps no other sign of
// another program's hold.
std::optional<Unusable> openRefusal(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return Unusable::NoDevice;
    case QSerialPort::PermissionError:
        return Unusable::Held;
    default:
        return std::nullopt;
    }
}

} // namespace velkast::serial::detail
