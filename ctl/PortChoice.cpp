/*
 * Decides which port a command uses and how its number becomes a device. choosePort takes the name
 * given, or else the remembered one, tries it as a COM name first and as a device second, and
 * returns a choice whose resolver serves the Link in both cases.
 */
#include "PortChoice.h"

#include "Failure.h"
#include "Outputs.h"
#include "PortChoicePlatform.h"
#include "PortRange.h"
#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velkast::ctl {

namespace {

QString rememberedPort()
{
    const QString path = settingsPath();
    requireReadableSettings(path);
    const QString name =
        settings::readSetting(path, settings::rememberedPortSection, settings::rememberedPortKey);
    if (name.isEmpty())
        throw Failure{Outcome::Usage,
                      QStringLiteral("no port: give --port COMn or --port DEVICE (%1 remembers none)")
                          .arg(QDir::toNativeSeparators(path))};
    return name;
}

} // namespace

QString settingsPath()
{
    return settings::windowSettingsFileIn(QCoreApplication::applicationDirPath());
}

void requireReadableSettings(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    QFile file(path);
    // A folder fails on isFile() before any open, so errorString() would have no cause to tell and
    // a fixed text stands in. The open is only a trial; the file closes again when it goes out of
    // scope.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw Failure{Outcome::Io,
                      QStringLiteral("cannot read the settings file %1: %2")
                          .arg(QDir::toNativeSeparators(path),
                               info.isFile() ? file.errorString() : QStringLiteral("not a file"))};
}

serial::DeviceResolver settingsResolver()
{
    const QString path = settingsPath();
    // Where the devices do not come from the file, an unreadable one is no reason to fail here.
    if (devicesMappedInSettings())
        requireReadableSettings(path);
    // Read once: `ports` asks for every port.
    return serial::devicesIn(settings::SettingsSnapshot(path), path);
}

PortChoice choosePort(const std::optional<QString>& given)
{
    const QString name = given ? *given : rememberedPort();
    // Letter case is dropped here: com3 is reported as COM3. COM33 is outside the range, so it
    // goes on to the device check.
    if (const std::optional<int> n = parseComName(name.toStdString())) {
        PortChoice choice{QStringLiteral("COM%1").arg(*n), quint16(*n), settingsResolver()};
        if (choice.devices(choice.comNumber).isEmpty())
            throw Failure{Outcome::NoDevice, QStringLiteral("%1: no device for this port").arg(choice.name)};
        return choice;
    }
    if (deviceMissing(name))
        throw Failure{Outcome::NoDevice,
                      QStringLiteral("no such port: %1 (neither COM%2 to COM%3 nor an existing device)")
                          .arg(name)
                          .arg(serial::firstComNumber)
                          .arg(serial::lastComNumber)};
    // The Link opens by number, so a device path gets a nominal 1; its resolver ignores the number
    // and returns the path.
    return PortChoice{name, 1, [name](quint16) { return name; }};
}

} // namespace velkast::ctl
