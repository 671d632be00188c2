/*
 * Formats a time as its own clock shows it and appends its UTC offset: -12600 s becomes 210
 * minutes and so -03:30.
 */
#include "TimeStamp.h"

#include <cstdlib>

namespace velkast::ctl {

QString timeStamp(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace velkast::ctl
