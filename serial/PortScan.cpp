#include "PortScan.h"

#include <optional>
#include <utility>

#ifdef Q_OS_WIN
#include <QSerialPort>
#else
#include "DeviceClaim.h"

#include <QFileInfo>
#endif

namespace velkast::serial {

bool ShowPortsInUse = true;

namespace {

// How port n looks now; nothing when it has no device or its device does not exist. With
// `showInUse`, a device that exists counts as free without being opened (on Windows: a device held
// by another program too).
std::optional<PortLook> look(quint16 comNumber, const DeviceResolver& devices, bool showInUse)
{
    if (comNumber == 0)
        return std::nullopt;
    PortLook port;
    port.comNumber = comNumber;
    port.device = devices(comNumber);
    if (port.device.isEmpty())
        return std::nullopt;
#ifdef Q_OS_WIN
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
    if (!showInUse) {
        port.state = PortLook::State::Held;
        port.why = QStringLiteral("held by another program");
    }
    return port;
#else
    // A missing device cannot be opened: asking anyway would cost a lock-file probe (QSerialPort
    // creates, syncs and removes one) for each of the 32 ports at start.
    if (!QFileInfo::exists(port.device))
        return std::nullopt;
    if (showInUse)
        return port;

    // The one check the component's open makes too. The claim is let go at the end of this
    // scope, which drops only its own flock.
    const DeviceClaim claim = claimDevice(port.device);
    port.why = claim.why();
    port.note = claim.note();
    switch (claim.state()) {
    case DeviceClaim::State::Free:
        break;
    case DeviceClaim::State::Held:
        port.state = PortLook::State::Held;
        break;
    case DeviceClaim::State::PermissionDenied:
        port.state = PortLook::State::PermissionDenied;
        break;
    case DeviceClaim::State::Missing:
        return std::nullopt;
    case DeviceClaim::State::Unusable:
        port.state = PortLook::State::Unusable;
        break;
    }
    return port;
#endif
}

// Whether port n is available; when it is not although its device exists (held by another
// program, or refused), `whyNot` tells why, where the platform says.
bool availability(quint16 comNumber, const DeviceResolver& devices, QString* whyNot, QString* note = nullptr)
{
    const std::optional<PortLook> port = look(comNumber, devices, ShowPortsInUse);
    if (!port)
        return false;
#ifdef Q_OS_WIN
    // Held ports count only with ShowPortsInUse on, and name no reason.
    Q_UNUSED(whyNot);
    Q_UNUSED(note);
    return port->state == PortLook::State::Free;
#else
    if (whyNot && (port->state == PortLook::State::Held || port->state == PortLook::State::PermissionDenied))
        *whyNot = port->why;
    if (note)
        *note = port->note;
    return port->state == PortLook::State::Free;
#endif
}

} // namespace

bool IsPortAvailable(quint16 comNumber, const DeviceResolver& devices)
{
    return availability(comNumber, devices, nullptr);
}

QStringList scanPorts(const DeviceResolver& devices, QStringList* leftOut, QStringList* notes)
{
    ShowPortsInUse = false;
    QStringList ports;
    for (quint16 n = 0; n <= 32; ++n) {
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

std::vector<PortLook> lookAtPorts(const DeviceResolver& devices)
{
    std::vector<PortLook> ports;
    for (quint16 n = 1; n <= 32; ++n) {
        if (std::optional<PortLook> port = look(n, devices, false))
            ports.push_back(std::move(*port));
    }
    return ports;
}

} // namespace velkast::serial
