#include "ServiceLog.h"

#include "TimeStamp.h"

#include <QDateTime>

namespace velkast::ctl::serve {

ServiceLog::ServiceLog(const QString& path, qint64 limit) : file_(path), limit_(limit)
{
    file_.open(QIODevice::WriteOnly | QIODevice::Append);
}

void ServiceLog::write(const QString& line)
{
    if (!file_.isOpen())
        return;
    const QByteArray bytes =
        (timeStamp(QDateTime::currentDateTime()) + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8();
    if (file_.size() > 0 && file_.size() + bytes.size() > limit_)
        rotate();
    file_.write(bytes);
    file_.flush();
}

void ServiceLog::rotate()
{
    QFile reading(file_.fileName());
    QFile older(file_.fileName() + QStringLiteral(".1"));
    if (reading.open(QIODevice::ReadOnly) && older.open(QIODevice::WriteOnly | QIODevice::Truncate))
        older.write(reading.readAll());
    // Started again even when the older lines could not be kept: the bound holds either way.
    file_.resize(0);
}

} // namespace velkast::ctl::serve
