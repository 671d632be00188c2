#include "LineRecord.h"

#include "Report.h"

namespace velkast::ctl {

QJsonObject receivedRecord(const ReceivedLine& line)
{
    QJsonObject object{{QStringLiteral("time"), timeStamp(line.time)},
                       {QStringLiteral("direction"), QStringLiteral("received")},
                       {QStringLiteral("text"), line.text}};
    if (line.cut)
        object.insert(QStringLiteral("cut"), true);
    QJsonObject states;
    for (int n = 1; n <= protocol::outputCount; ++n) {
        const protocol::IndicatorChange change = line.changes[std::size_t(n - 1)];
        if (change != protocol::IndicatorChange::Unchanged)
            states.insert(QString::number(n), change == protocol::IndicatorChange::Lime ? "on" : "off");
    }
    if (!states.isEmpty())
        object.insert(QStringLiteral("states"), states);
    return object;
}

QJsonObject sentRecord(const QString& text, const QDateTime& time)
{
    return QJsonObject{{QStringLiteral("time"), timeStamp(time)},
                       {QStringLiteral("direction"), QStringLiteral("sent")},
                       {QStringLiteral("text"), text}};
}

} // namespace velkast::ctl
