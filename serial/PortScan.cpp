#include "PortScan.h"

#include <QFileInfo>
#include <QSerialPort>

namespace velkast::serial {

bool ShowPortsInUse = true;

bool IsPortAvailable(quint16 comNumber, const DeviceResolver& devices)
{
    if (comNumber == 0)
        return false;
    const QString device = devices(comNumber);
    if (device.isEmpty())
        return false;
#ifdef Q_OS_WIN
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
    // A missing device cannot be opened: asking QSerialPort anyway would first have it
    // create, sync and remove a lock file, for each of the 32 ports at start.
    const bool exists = QFileInfo::exists(device);
    if (ShowPortsInUse || !exists)
        return exists;

    // QSerialPort takes the port's lock file and asks for exclusive use exactly
    // as the component's own open does, so this answers whether that open would succeed.
    QSerialPort probe;
    probe.setPortName(device);
    if (!probe.open(QIODevice::ReadWrite))
        return false;
    probe.close();
    return true;
#endif
}

QStringList scanPorts(const DeviceResolver& devices)
{
    ShowPortsInUse = false;
    QStringList ports;
    for (quint16 n = 0; n <= 32; ++n) {
        if (IsPortAvailable(n, devices))
            ports << QStringLiteral("COM%1").arg(n);
    }
    return ports;
}

} // namespace velkast::serial
