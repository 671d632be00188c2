/*
 * Ties reading and writing to one shared section and key, so a stored name is found again.
 */
#include "PortSetting.h"

namespace {
constexpr auto section = velkast::settings::rememberedPortSection;
constexpr auto key = velkast::settings::rememberedPortKey;
} // namespace

QString readPortSetting(const QString& iniPath)
{
    return velkast::settings::readSetting(iniPath, section, key);
}

// Start-up uses this one, sharing a single snapshot with the port scan.
QString readPortSetting(const velkast::settings::SettingsSnapshot& file)
{
    return file.value(section, key);
}

void writePortSetting(const QString& iniPath, const QString& comName)
{
    velkast::settings::writeSetting(iniPath, section, key, comName);
}
