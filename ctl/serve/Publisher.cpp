/*
 * Turns what the station has to say into topics and JSON or plain payloads, and passes them all
 * through one private publish(), which shows each to onPublish before the client gets it. The
 * output states last published are kept in published_; the output messages and B/state are both
 * built from that copy, so it has to be updated before either is sent.
 */
#include "Publisher.h"

#include "LineRecord.h"

#include <QJsonDocument>

#include <utility>

namespace velkast::ctl::serve {

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

Publisher::Publisher(const Topics& topics, MqttClient& mqtt, QString softwareVersion, OutputNames names)
    : topics_(topics), mqtt_(mqtt), softwareVersion_(std::move(softwareVersion)), names_(std::move(names))
{
}

void Publisher::syncOutputs(const protocol::SwitchExchange* open)
{
    bool changed = false;
    for (int n = 1; n <= protocol::outputCount; ++n) {
        const std::optional<bool> now = open ? open->state(n) : std::optional<bool>();
        std::optional<bool>& published = published_[std::size_t(n - 1)];
        // Two unknown states count as equal, so a closed port is announced once per output. If
        // output 3 was published as off and the exchange now says on, only output 3 is sent, then
        // one B/state.
        if (published == now)
            continue;
        published = now;
        output(n);
        changed = true;
    }
    if (changed)
        stationState(open != nullptr);
}

void Publisher::allOutputs(bool linkOnline)
{
    for (int n = 1; n <= protocol::outputCount; ++n)
        output(n);
    stationState(linkOnline);
}

void Publisher::stationState(bool linkOnline)
{
    publish(topics_.state(), compact(stationStateMessage(published_, linkOnline, lastAnswerBack_, names_)),
            true);
}

void Publisher::link(bool online)
{
    publish(topics_.link(), availabilityWord(online), true);
}

void Publisher::status(bool online)
{
    publish(topics_.status(), availabilityWord(online), true);
}

void Publisher::discovery()
{
    for (int n = 1; n <= protocol::outputCount; ++n)
        publish(topics_.discovery(n),
                compact(discoveryConfig(topics_, n, softwareVersion_, names_[std::size_t(n - 1)])), true);
    for (const DiscoveryEntry& entry : diagnosticDiscovery(topics_, softwareVersion_))
        publish(entry.topic, compact(entry.config), true);
}

void Publisher::response(const Response& response)
{
    // Not retained: a later subscriber would otherwise take an old response for a new one.
    publish(topics_.response(), compact(responseMessage(response)), false);
}

void Publisher::sent(const QString& text, const QDateTime& time)
{
    // QoS 0 and not retained: a log record is not acknowledged and may be lost, unlike the states.
    publish(topics_.log(), compact(sentRecord(text, time)), false, 0);
}

void Publisher::received(const ReceivedLine& line)
{
    publish(topics_.log(), compact(receivedRecord(line)), false, 0);
    // Only remembered here; it reaches B/state with the next stationState().
    if (line.meaning.kind == protocol::LineKind::AnswerBack)
        lastAnswerBack_ = line.time;
}

void Publisher::publish(const QString& topic, const QByteArray& payload, bool retain, int qos)
{
    if (onPublish)
        onPublish(topic, payload);
    mqtt_.publish(topic, payload, retain, qos);
}

void Publisher::output(int n)
{
    publish(topics_.output(n), statePayload(published_[std::size_t(n - 1)]).toUtf8(), true);
}

} // namespace velkast::ctl::serve
