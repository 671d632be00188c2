#include "PortScan.h"

#ifdef Q_OS_WIN
#include <QSerialPort>
#else
#include "DeviceClaim.h"

#include <QFileInfo>
#endif

namespace velkast::serial {

bool ShowPortsInUse = true;

namespace {

// Whether port n is available; when it is not although its device exists (held by another
// program, or refused), `whyNot` tells why, where the platform says.
bool availability(quint16 comNumber, const DeviceResolver& devices, QString* whyNot, QString* note = nullptr)
{
    if (comNumber == 0)
        return false;
    const QString device = devices(comNumber);
    if (device.isEmpty())
        return false;
#ifdef Q_OS_WIN
    Q_UNUSED(whyNot);
    Q_UNUSED(note);
    // Windows answers no existence question about a device path such as \\.\COM3, and keeps no
    // lock files: the open itself says whether the port is there and free.
    QSerialPort probe;
    probe.setPortName(device);
    if (probe.open(QIODevice::ReadWrite)) {
        probe.close();
        return true;
    }
    // A port held by another program refuses with "access denied".
    return ShowPortsInUse && probe.error() == QSerialPort::PermissionError;
#else
    // A missing device cannot be opened: asking anyway would cost a lock-file probe (QSerialPort
    // creates, syncs and removes one) for each of the 32 ports at start.
    const bool exists = QFileInfo::exists(device);
    if (ShowPortsInUse || !exists)
        return exists;

    // The one check the component's open makes too. The claim is let go at the end of this
    // scope, which drops only its own flock.
    const DeviceClaim claim = claimDevice(device);
    if (whyNot &&
        (claim.state() == DeviceClaim::State::Held || claim.state() == DeviceClaim::State::PermissionDenied))
        *whyNot = claim.why();
    if (note)
        *note = claim.note();
    return claim.isFree();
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

} // namespace velkast::serial
