/*
 * Builds the payloads for an output's state, its discovery, the station's overall state and the
 * response to a command. What is unknown goes out as JSON null, or as None on an output's own
 * topic, and so is never taken for OFF. The discovery configuration tells Home Assistant which
 * words to expect, so the words there and in the state payloads must change together.
 */
#include "Messages.h"

#include "TimeStamp.h"

#include <QJsonArray>

namespace velkast::ctl::serve {

namespace {

// The outer test asks whether the state is known, the inner one what it is; a default QJsonValue
// is null.
QJsonValue stateValue(const std::optional<bool>& on)
{
    return on ? QJsonValue(*on ? QStringLiteral("ON") : QStringLiteral("OFF")) : QJsonValue();
}

} // namespace

// The same three cases as stateValue, but as bare text, which has no null.
QString statePayload(const std::optional<bool>& on)
{
    return on ? (*on ? QStringLiteral("ON") : QStringLiteral("OFF")) : QStringLiteral("None");
}

QJsonObject discoveryConfig(const Topics& topics, int n, const QString& softwareVersion)
{
    // Both topics carry the same two words, so one payload_available and one payload_not_available
    // serve them both. With the mode "all", either topic going offline makes the output
    // unavailable.
    const QJsonArray availability{QJsonObject{{QStringLiteral("topic"), topics.status()}},
                                  QJsonObject{{QStringLiteral("topic"), topics.link()}}};
    // The configuration of each output repeats the same identifier, by which Home Assistant groups
    // them under one device.
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{topics.deviceId()}},
        {QStringLiteral("name"), QStringLiteral("Velkast %1").arg(topics.station())},
        {QStringLiteral("manufacturer"), QStringLiteral("Velkast")},
        {QStringLiteral("sw_version"), softwareVersion},
    };
    return QJsonObject{
        {QStringLiteral("name"), QStringLiteral("Output %1").arg(n)},
        {QStringLiteral("unique_id"), topics.uniqueId(n)},
        {QStringLiteral("command_topic"), topics.set(n)},
        {QStringLiteral("state_topic"), topics.output(n)},
        {QStringLiteral("payload_on"), QStringLiteral("ON")},
        {QStringLiteral("payload_off"), QStringLiteral("OFF")},
        {QStringLiteral("state_on"), QStringLiteral("ON")},
        {QStringLiteral("state_off"), QStringLiteral("OFF")},
        {QStringLiteral("optimistic"), false},
        {QStringLiteral("availability"), availability},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
        {QStringLiteral("payload_available"), QLatin1String(onlineWord)},
        {QStringLiteral("payload_not_available"), QLatin1String(offlineWord)},
        {QStringLiteral("device"), device},
    };
}

QJsonObject stateMessage(const protocol::OutputStates& outputs, bool linkOnline,
                         const std::optional<QDateTime>& lastAnswerBack)
{
    QJsonObject states;
    // Outputs count from 1, the array from 0: outputs[0] goes under the key "1".
    for (std::size_t i = 0; i < outputs.size(); ++i)
        states.insert(QString::number(i + 1), stateValue(outputs[i]));
    return QJsonObject{
        {QStringLiteral("outputs"), states},
        {QStringLiteral("link"), QLatin1String(availabilityWord(linkOnline))},
        {QStringLiteral("last_answer_back"),
         lastAnswerBack ? QJsonValue(timeStamp(*lastAnswerBack)) : QJsonValue()},
    };
}

QJsonObject responseMessage(const Response& response)
{
    // These keys are in every response, with null where there is no value, such as output 0 or an
    // empty reason. Only transaction and why may be absent.
    QJsonObject object{
        {QStringLiteral("output"), response.output == 0 ? QJsonValue() : QJsonValue(response.output)},
        {QStringLiteral("wanted"), response.wanted.isEmpty() ? QJsonValue() : QJsonValue(response.wanted)},
        {QStringLiteral("state"), stateValue(response.state)},
        {QStringLiteral("confirmed"), response.state.has_value()},
        {QStringLiteral("presses"), response.presses},
        {QStringLiteral("reason"), response.reason.isEmpty() ? QJsonValue() : QJsonValue(response.reason)},
        {QStringLiteral("exit_status"), response.exitStatus},
    };
    // A transaction of null is not undefined, so it is sent back as null.
    if (!response.transaction.isUndefined())
        object.insert(QStringLiteral("transaction"), response.transaction);
    if (!response.why.isEmpty())
        object.insert(QStringLiteral("why"), response.why);
    return object;
}

} // namespace velkast::ctl::serve
