#include "OpenRefusal_p.h"

namespace velkast::serial::detail {

// Everything else that keeps a device from use (another program's hold, permission, no terminal)
// the claim finds before the open; only a device gone since shows here.
std::optional<Unusable> openRefusal(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::DeviceNotFoundError)
        return Unusable::NoDevice;
    return std::nullopt;
}

} // namespace velkast::serial::detail
