#include "PortScanPlatform_p.h"

#include "DeviceReasons_p.h"
#include "OpenRefusal_p.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>

namespace velkast::serial::detail {

// Each open answers for its own port: the looks share nothing.
struct ScanScope::Shared {};

ScanScope::ScanScope() = default;

ScanScope::~ScanScope() = default;

} // namespace velkast::serial::detail

namespace velkast::serial {

struct LookAhead::Shared {};

LookAhead::LookAhead() = default;

LookAhead::~LookAhead() = default;

} // namespace velkast::serial

namespace velkast::serial::detail {

namespace {

// Windows answers no existence question about a device path such as \\.\COM3, and keeps no lock
// files: the open itself says whether the port is there and free. Why it cannot be used, as the
// open's error tells; nothing when it opened (closed again at once). A failure that names no reason
// counts as no device.
std::optional<Unusable> openAndClose(const QString& device)
{
    QSerialPort probe;
    probe.setPortName(device);
    if (probe.open(QIODevice::ReadWrite)) {
        probe.close();
        return std::nullopt;
    }
    return openRefusal(probe.error()).value_or(Unusable::NoDevice);
}

} // namespace

bool portDeviceExists(const QString& device)
{
    return openAndClose(device) != Unusable::NoDevice;
}

std::optional<PortLook> lookAtPortDevice(PortLook port, Looking how)
{
    if (how == Looking::WithoutOpening) {
        // The system's list of its ports, made without opening any: whether one is held shows
        // only when it is opened.
        const QList<QSerialPortInfo> listed = QSerialPortInfo::availablePorts();
        const bool exists = std::any_of(listed.begin(), listed.end(), [&port](const QSerialPortInfo& info) {
            return info.systemLocation().compare(port.device, Qt::CaseInsensitive) == 0 ||
                   info.portName().compare(port.device, Qt::CaseInsensitive) == 0;
        });
        if (!exists)
            return std::nullopt;
        return port;
    }
    port.unusable = openAndClose(port.device);
    if (port.unusable == Unusable::NoDevice)
        return std::nullopt;
    if (port.unusable == Unusable::Held)
        port.why = heldBy();
    return port;
}

// Held ports count only with ShowPortsInUse on, and name no reason.
void explainAvailability(const PortLook&, QString*, QString*)
{
}

} // namespace velkast::serial::detail
