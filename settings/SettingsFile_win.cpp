#include "SettingsFilePlatform_p.h"

#include <QFileInfo>

#include <algorithm>

namespace velkast::settings::detail {

LineEnd platformLineEnd()
{
    return LineEnd::CrLf;
}

qsizetype fileNameStart(const QString& path)
{
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
}

// A write in place here takes no lock: there is none to wait for.
void waitForWriterInPlace(const QFile&)
{
}

std::optional<QString> linkTarget(const QString& path)
{
    return QFileInfo(path).symLinkTarget();
}

} // namespace velkast::settings::detail
