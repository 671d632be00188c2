/*
 * Builds what the station publishes over MQTT: the word for an output's state, the state and
 * response objects, and the discovery that tells Home Assistant how to read them. The discovery
 * names topics through Topics and picks fields out of the other messages with templates, so a
 * field renamed in stationStateMessage or responseMessage must be renamed in diagnosticDiscovery
 * too. An unknown state is a word on an output's own topic but null inside the JSON objects.
 */
#include "Messages.h"

#include "TimeStamp.h"

#include <QJsonArray>

namespace velkast::ctl::serve {

namespace {

// The two-level test matters: an empty optional is unknown and gives null, while one that holds
// false is a known OFF.
QJsonValue stateValue(const std::optional<bool>& on)
{
    return on ? QJsonValue(*on ? QStringLiteral("ON") : QStringLiteral("OFF")) : QJsonValue();
}

// The same block goes into each entity's discovery: Home Assistant groups entities into one device
// by equal identifiers.
QJsonObject deviceObject(const Topics& topics, const QString& softwareVersion)
{
    return QJsonObject{
        {QStringLiteral("identifiers"), QJsonArray{topics.deviceId()}},
        {QStringLiteral("name"), topics.deviceName()},
        {QStringLiteral("manufacturer"), QStringLiteral("Velkast")},
        {QStringLiteral("model"), QStringLiteral("Remote output unit, 8 outputs, by radio")},
        {QStringLiteral("sw_version"), softwareVersion},
    };
}

// Who made the discovery, for Home Assistant's log.
QJsonObject originObject(const QString& softwareVersion)
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("velkast-ctl serve")},
                       {QStringLiteral("sw_version"), softwareVersion}};
}

// The part that the three diagnostic entities share; the caller adds the topics and templates.
// `object` ends the unique id, by which Home Assistant knows the entity again, so it must differ
// between entities and stay the same between runs.
QJsonObject diagnostic(const Topics& topics, const QString& softwareVersion, const QString& object,
                       const QString& name)
{
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("unique_id"), topics.deviceId() + u'_' + object},
        {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
        // Available while serve runs: the link's own sensor says when the link is down.
        {QStringLiteral("availability_topic"), topics.status()},
        {QStringLiteral("payload_available"), QLatin1String(onlineWord)},
        {QStringLiteral("payload_not_available"), QLatin1String(offlineWord)},
        {QStringLiteral("device"), deviceObject(topics, softwareVersion)},
        {QStringLiteral("origin"), originObject(softwareVersion)},
        {QStringLiteral("qos"), 1},
    };
}

} // namespace

QString statePayload(const std::optional<bool>& on)
{
    return on ? (*on ? QStringLiteral("ON") : QStringLiteral("OFF")) : QStringLiteral("None");
}

std::vector<DiscoveryEntry> diagnosticDiscovery(const Topics& topics, const QString& softwareVersion)
{
    QJsonObject link =
        diagnostic(topics, softwareVersion, QStringLiteral("link"), QStringLiteral("Radio link"));
    // For this class on means connected, so the online word is given below as the on payload.
    link.insert(QStringLiteral("device_class"), QStringLiteral("connectivity"));
    link.insert(QStringLiteral("state_topic"), topics.link());
    link.insert(QStringLiteral("payload_on"), QLatin1String(onlineWord));
    link.insert(QStringLiteral("payload_off"), QLatin1String(offlineWord));

    QJsonObject answerBack = diagnostic(topics, softwareVersion, QStringLiteral("last_answer_back"),
                                        QStringLiteral("Last answer-back"));
    answerBack.insert(QStringLiteral("device_class"), QStringLiteral("timestamp"));
    // The time has no topic of its own: the template takes it out of the whole state object.
    answerBack.insert(QStringLiteral("state_topic"), topics.state());
    // null before the first: Home Assistant's "None", unknown.
    answerBack.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.last_answer_back }}"));

    QJsonObject result =
        diagnostic(topics, softwareVersion, QStringLiteral("last_command"), QStringLiteral("Last command"));
    result.insert(QStringLiteral("state_topic"), topics.response());
    // responseMessage sends null for an empty reason, and the template counts null as false: a
    // command done as asked shows "done", a failed one shows its reason word.
    result.insert(QStringLiteral("value_template"),
                  QStringLiteral("{{ value_json.reason if value_json.reason else 'done' }}"));
    result.insert(QStringLiteral("json_attributes_topic"), topics.response());

    // The first argument is the kind of entity Home Assistant creates. The link is a binary_sensor
    // because it has just two values; the others show a time and a text.
    return {
        {topics.discovery(QStringLiteral("binary_sensor"), QStringLiteral("link")), link},
        {topics.discovery(QStringLiteral("sensor"), QStringLiteral("last_answer_back")), answerBack},
        {topics.discovery(QStringLiteral("sensor"), QStringLiteral("last_command")), result},
    };
}

// The unique id comes from the topics and the number, not from `name`, so renaming an output keeps
// the same entity with its history.
QJsonObject discoveryConfig(const Topics& topics, int n, const QString& softwareVersion, const QString& name)
{
    // Two topics, because the station can be running while its radio link is down, and the switch
    // is of no use in either case.
    const QJsonArray availability{QJsonObject{{QStringLiteral("topic"), topics.status()}},
                                  QJsonObject{{QStringLiteral("topic"), topics.link()}}};
    return QJsonObject{
        {QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Output %1").arg(n) : name},
        {QStringLiteral("unique_id"), topics.uniqueId(n)},
        {QStringLiteral("device_class"), QStringLiteral("switch")},
        {QStringLiteral("qos"), 1},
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
        {QStringLiteral("device"), deviceObject(topics, softwareVersion)},
        {QStringLiteral("origin"), originObject(softwareVersion)},
    };
}

QJsonObject stationStateMessage(const protocol::OutputStates& outputs, bool linkOnline,
                                const std::optional<QDateTime>& lastAnswerBack, const OutputNames& names)
{
    QJsonObject states;
    QJsonObject named;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Keys are output numbers, one more than the index: outputs[0] goes under "1". The names
        // use the same index, so `names` must have an entry, perhaps empty, for each output.
        states.insert(QString::number(i + 1), stateValue(outputs[i]));
        if (!names[i].isEmpty())
            named.insert(QString::number(i + 1), names[i]);
    }
    QJsonObject message{
        {QStringLiteral("outputs"), states},
        {QStringLiteral("link"), QLatin1String(availabilityWord(linkOnline))},
        {QStringLiteral("last_answer_back"),
         lastAnswerBack ? QJsonValue(timeStamp(*lastAnswerBack)) : QJsonValue()},
    };
    // Without a single name the key is left out altogether, not sent as an empty object.
    if (!named.isEmpty())
        message.insert(QStringLiteral("names"), named);
    return message;
}

QJsonObject responseMessage(const Response& response)
{
    // An ON for output 3 confirmed at the second press gives output 3, wanted and state "ON",
    // confirmed true, presses 2, reason null and exit_status 0. Here confirmed says that the state
    // is known, not that it is the wanted one: an ON that ends confirmed off has confirmed true
    // beside its reason.
    QJsonObject object{
        {QStringLiteral("output"), response.output == 0 ? QJsonValue() : QJsonValue(response.output)},
        {QStringLiteral("wanted"), response.wanted.isEmpty() ? QJsonValue() : QJsonValue(response.wanted)},
        {QStringLiteral("state"), stateValue(response.state)},
        {QStringLiteral("confirmed"), response.state.has_value()},
        {QStringLiteral("presses"), response.presses},
        {QStringLiteral("reason"), response.reason.isEmpty() ? QJsonValue() : QJsonValue(response.reason)},
        {QStringLiteral("exit_status"), response.exitStatus},
    };
    // Undefined and null differ here: a message that gave null as its transaction gets null back,
    // and one that gave none gets no such key.
    if (!response.transaction.isUndefined())
        object.insert(QStringLiteral("transaction"), response.transaction);
    if (!response.why.isEmpty())
        object.insert(QStringLiteral("why"), response.why);
    return object;
}

} // namespace velkast::ctl::serve
