/*
 * Turns a received line or a sent command into one record with the same leading keys, so that both
 * kinds can be read alike; optional keys are left out rather than set to false or empty.
 */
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
    // Output n is held at index n - 1; one without a state gets no key.
    for (int n = 1; n <= protocol::outputCount; ++n) {
        if (const std::optional<bool> on = line.meaning.states[std::size_t(n - 1)])
            states.insert(QString::number(n), *on ? "on" : "off");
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
