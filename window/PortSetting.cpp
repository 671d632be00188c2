#include "PortSetting.h"

namespace {
constexpr const char* section = "Comport";
constexpr const char* key = "ComName";
} // namespace

QString readPortSetting(const QString& iniPath)
{
    const QString value = velkast::settings::readSetting(iniPath, section, key);
    return value.isNull() ? QString(QLatin1String("")) : value;
}

void writePortSetting(const QString& iniPath, const QString& comName)
{
    velkast::settings::writeSetting(iniPath, section, key, comName);
}
