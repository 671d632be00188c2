#include "PortScanPlatform.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>

namespace velkast::serial::detail {

std::optional<PortLook> lookAtPortDevice(PortLook port, Question question)
{
    if (question == Question::WithoutOpening) {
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
    // Windows answers no existence question about a device path such as \\.\COM3, and keeps no
    // lock files: the open itself says whether the port is there and free.
    QSerialPort probe;
    probe.setPortName(port.device);
    if (probe.open(QIODevice::ReadWrite)) {
        probe.close();
        return port;
    }
    // A port held by another program refuses with "access denied".
    if (probe.error() != QSerialPort::PermissionError)
        return std::nullopt;
    if (question == Question::ByOpening) {
        port.state = PortLook::State::Held;
        port.why = QStringLiteral("held by another program");
    }
    return port;
}

// Held ports count only with ShowPortsInUse on, and name no reason.
void explainAvailability(const PortLook&, QString*, QString*)
{
}

} // namespace velkast::serial::detail
