/*
 * Asks Windows for the ProgramData folder at each call, and puts the services' folder and logs
 * under it.
 */
#include "ServiceDataFolder.h"

#include <windows.h>

#include <shlobj.h>

namespace velkast::ctl {

QString serviceDataFolder()
{
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
        folder = QString::fromWCharArray(path) + QStringLiteral("\\Velkast");
    // Needed after a failure too; null is allowed.
    CoTaskMemFree(path);
    return folder;
}

QString serviceLogPath(const QString& serviceName)
{
    return serviceDataFolder() + QLatin1Char('\\') + serviceName + QStringLiteral(".log");
}

} // namespace velkast::ctl
