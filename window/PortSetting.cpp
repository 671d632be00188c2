#include "PortSetting.h"

#include "IniFile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <string>

namespace {

constexpr const char* section = "Comport";
constexpr const char* key = "ComName";

void prepare(CSimpleIniA& ini)
{
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    ini.SetSpaces(false);
}

} // namespace

SettingsWriteError::SettingsWriteError(const QString& path)
    : std::runtime_error(QStringLiteral("%1 に書き込めません").arg(path).toStdString())
{
}

QString readPortSetting(const QString& iniPath)
{
    CSimpleIniA ini;
    prepare(ini);
    if (velkast::serial::loadIniFile(ini, iniPath) < 0)
        return {};
    return QString::fromLocal8Bit(ini.GetValue(section, key, ""));
}

void writePortSetting(const QString& iniPath, const QString& comName)
{
    CSimpleIniA ini;
    prepare(ini);
    if (QFileInfo::exists(iniPath)) {
        // Never replace a file whose content could not be read: it would be lost.
        if (velkast::serial::loadIniFile(ini, iniPath) < 0)
            throw SettingsWriteError(iniPath);
    }
    ini.SetValue(section, key, comName.toLocal8Bit().constData());

    std::string content;
    if (ini.Save(content) < 0)
        throw SettingsWriteError(iniPath);
    // Written beside and renamed into place, so a failed write leaves the old file whole.
    QSaveFile file(iniPath);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(content.data(), static_cast<qint64>(content.size())) !=
            static_cast<qint64>(content.size()) ||
        !file.commit())
        throw SettingsWriteError(iniPath);
}
