#include "PortDevices.h"

#include "IniFile.h"

#include <QCoreApplication>

namespace velkast::serial {

QString settingsFilePathFor(const QString& executablePath)
{
    // Only a dot in the file name itself starts an extension, never one in a folder name.
#ifdef Q_OS_WIN
    const qsizetype nameStart = std::max(executablePath.lastIndexOf(QLatin1Char('/')),
                                         executablePath.lastIndexOf(QLatin1Char('\\'))) +
                                1;
#else
    const qsizetype nameStart = executablePath.lastIndexOf(QLatin1Char('/')) + 1;
#endif
    const qsizetype dot = executablePath.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= nameStart ? executablePath.left(dot) : executablePath;
    return stem + QStringLiteral(".ini");
}

QString settingsFilePath()
{
    return settingsFilePathFor(QCoreApplication::applicationFilePath());
}

// Windows names its ports itself (\\.\COMn): the table is for the other systems.
#ifndef Q_OS_WIN
namespace {

// The usual Linux names of on-board, USB-serial and USB-modem (CDC ACM) ports.
QString fixedDevice(quint16 comNumber)
{
    if (comNumber >= 1 && comNumber <= 8)
        return QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
    if (comNumber >= 9 && comNumber <= 20)
        return QStringLiteral("/dev/ttyUSB%1").arg(comNumber - 9);
    if (comNumber >= 21 && comNumber <= 32)
        return QStringLiteral("/dev/ttyACM%1").arg(comNumber - 21);
    return {};
}

} // namespace
#endif

QString deviceForPort(quint16 comNumber, const QString& settingsFile)
{
#ifdef Q_OS_WIN
    Q_UNUSED(settingsFile);
    return QStringLiteral("\\\\.\\COM%1").arg(comNumber);
#else
    CSimpleIniA ini;
    if (loadIniFile(ini, settingsFile) < 0)
        ini.Reset(); // a broken file counts as an empty one
    const QByteArray key = QStringLiteral("COM%1").arg(comNumber).toUtf8();
    if (const char* value = ini.GetValue("Devices", key.constData(), nullptr))
        return QString::fromUtf8(value);
    return fixedDevice(comNumber);
#endif
}

DeviceResolver defaultDeviceResolver()
{
    // The file is read at each call, so an edit takes effect without a restart.
    return [](quint16 comNumber) { return deviceForPort(comNumber, settingsFilePath()); };
}

} // namespace velkast::serial
