#include "PortScan.h"

#include "PortRange.h"

#include "PortScanPlatform_p.h"

#include <optional>
#include <utility>

namespace velkast::serial {

bool ShowPortsInUse = true;

namespace {

// Port n's device; empty for port 0 and a port without one.
QString deviceOf(quint16 comNumber, const DeviceResolver& devices)
{
    return comNumber == 0 ? QString() : devices(comNumber);
}

// How port n looks now; nothing when it has no device or its device does not exist.
std::optional<PortLook> look(quint16 comNumber, const DeviceResolver& devices, Looking how)
{
    PortLook port;
    port.comNumber = comNumber;
    port.device = deviceOf(comNumber, devices);
    if (port.device.isEmpty())
        return std::nullopt;
    return detail::lookAtPortDevice(std::move(port), how);
}

// Whether port n is available; when it is not although its device exists (held by another
// program, or refused), `whyNot` tells why, where the platform says.
bool availability(quint16 comNumber, const DeviceResolver& devices, QString* whyNot, QString* note = nullptr)
{
    // With the option on, a device held by another program counts as available too.
    if (ShowPortsInUse) {
        const QString device = deviceOf(comNumber, devices);
        return !device.isEmpty() && detail::portDeviceExists(device);
    }
    const std::optional<PortLook> port = look(comNumber, devices, Looking::ByOpening);
    if (!port)
        return false;
    detail::explainAvailability(*port, whyNot, note);
    return !port->unusable;
}

} // namespace

bool IsPortAvailable(quint16 comNumber, const DeviceResolver& devices)
{
    return availability(comNumber, devices, nullptr);
}

QStringList scanPorts(const DeviceResolver& devices, QStringList* leftOut, QStringList* notes)
{
    ShowPortsInUse = false;
    const detail::ScanScope scope;
    QStringList ports;
    for (quint16 n = 0; n <= lastComNumber; ++n) {
        QString whyNot;
        QString note;
        if (availability(n, devices, &whyNot, &note)) {
            ports << QStringLiteral("COM%1").arg(n);
            if (notes && !note.isEmpty())
                *notes << QStringLiteral("COM%1 (%2): %3").arg(n).arg(devices(n), note);
        } else if (leftOut && !whyNot.isEmpty())
            *leftOut << QStringLiteral("COM%1 (%2): %3").arg(n).arg(devices(n), whyNot);
    }
    return ports;
}

std::vector<PortLook> lookAtPorts(const DeviceResolver& devices, Looking how)
{
    const detail::ScanScope scope;
    std::vector<PortLook> ports;
    for (quint16 n = firstComNumber; n <= lastComNumber; ++n) {
        if (std::optional<PortLook> port = look(n, devices, how))
            ports.push_back(std::move(*port));
    }
    return ports;
}

} // namespace velkast::serial
