/*
 * Joins the station to an MQTT broker in both directions. The client's events arrive through
 * callbacks set in the constructor: a new connection subscribes and publishes the whole picture
 * again, and a set message is either refused at once or handed to the station as a job whose
 * responses come back through a callback. What the station reports goes out through publisher_,
 * which remembers the output states it last published.
 */
#include "MqttFace.h"

#include "CommandRun.h"
#include "Station.h"

#include <utility>

namespace velkast::ctl::serve {

namespace {

// The will goes to the topic that Publisher::status() writes, so a connection that breaks without
// a clean end still turns the status to offline: the broker publishes it itself.
MqttClient::Options mqttOptions(const ServeSettings& settings, const Topics& topics)
{
    MqttClient::Options mqtt;
    mqtt.clientId = topics.clientId();
    mqtt.broker = settings.broker;
    mqtt.username = settings.username;
    mqtt.password = settings.password;
    mqtt.caFile = settings.caFile;
    mqtt.willTopic = topics.status();
    mqtt.willPayload = offlineWord;
    return mqtt;
}

} // namespace

// The members are built in their declared order, and it matters: mqttOptions() reads topics_, and
// publisher_ keeps references to topics_ and to the client.
MqttFace::MqttFace(Station& station, QObject* parent)
    : QObject(parent), station_(station),
      topics_(station.options().settings.baseTopic, station.options().settings.station,
              station.options().settings.discoveryPrefix),
      mqtt_(new MqttClient(mqttOptions(station.options().settings, topics_), this)),
      publisher_(topics_, *mqtt_, station.options().softwareVersion, station.options().outputNames)
{
    mqtt_->onConnected = [this] { connected(); };
    mqtt_->onDisconnected = [this] { note(QStringLiteral("lost the broker")); };
    mqtt_->onMessage = [this](const QString& topic, const QByteArray& payload, bool retained) {
        message(topic, payload, retained);
    };
    mqtt_->onRefused = [this](const QString& why) {
        if (onRefused)
            onRefused(why);
    };
    mqtt_->onTrouble = [this](const QString& why) { note(why); };
    publisher_.onPublish = [this](const QString& topic, const QByteArray& payload) {
        if (onPublish)
            onPublish(topic, payload);
    };
}

MqttFace::~MqttFace() = default;

void MqttFace::start()
{
    mqtt_->start();
}

void MqttFace::connected()
{
    const Station::Options& options = station_.options();
    const QString also =
        options.settings.modbus
            ? QStringLiteral(", and on Modbus TCP at %1").arg(options.settings.modbus->address())
            : QString();
    // exchange() returns the old flag, so only the first connection gives the long line with the
    // port, topics and address.
    note(std::exchange(connectedBefore_, true)
             ? QStringLiteral("connected to the broker again")
             : QStringLiteral("serving %1 as %2/%3 on %4%5")
                   .arg(options.port.name, options.settings.baseTopic, options.settings.station,
                        options.settings.broker.url(), also));
    // Subscribed on each connection, so that nothing depends on the broker having kept the last
    // one's subscriptions.
    mqtt_->subscribe(topics_.setFilter());
    if (options.discovery) {
        mqtt_->subscribe(topics_.discoveryStatus());
        publisher_.discovery();
    }
    const protocol::SwitchExchange* open = station_.openExchange();
    publisher_.status(true);
    publisher_.link(open != nullptr);
    // All of it again, for a broker that kept nothing: an output whose command is on its way is
    // unknown until its verdict.
    publisher_.syncOutputs(open);
    // Must follow syncOutputs(): it sends the states kept in published_, and before the sync those
    // could be stale.
    publisher_.allOutputs(open != nullptr);
    if (onConnected)
        onConnected();
}

void MqttFace::message(const QString& topic, const QByteArray& payload, bool retained)
{
    // Looked at before the retained check below, so a retained online word also brings the
    // discovery messages out again.
    if (topic == topics_.discoveryStatus()) {
        if (station_.options().discovery && payload.trimmed() == onlineWord)
            publisher_.discovery();
        return;
    }
    // A retained command is an old one, kept by the broker for whoever comes: never run.
    if (retained || station_.stopping())
        return;
    const std::optional<int> output = topics_.outputOfSet(topic);
    // The payload is judged before the topic: a bad payload on a topic that names no output is
    // refused for its payload, with 0 as the output.
    const auto parsed = parseSetPayload(payload);
    // Answered on the response topic only: a flood of them must not flood the journal too.
    if (const auto* refused = std::get_if<RefusedPayload>(&parsed)) {
        Response response =
            refusal(output.value_or(0), QString(), Outcome::Usage, QJsonValue(QJsonValue::Undefined));
        response.why = refused->why;
        return publisher_.response(response);
    }
    const SetRequest& request = std::get<SetRequest>(parsed);
    if (!output) {
        Response response = refusal(0, wantWord(request.want), Outcome::Usage, request.transaction);
        response.why = QStringLiteral("the topic names no output from 1 to %1").arg(protocol::outputCount);
        return publisher_.response(response);
    }
    station_.submit(
        PendingJob{{PendingCommand{*output, request}}, [this](const std::vector<Response>& responses) {
                       for (const Response& response : responses)
                           publisher_.response(response);
                   }});
}

void MqttFace::syncOutputs(const protocol::SwitchExchange* open)
{
    publisher_.syncOutputs(open);
}

void MqttFace::linkChanged(bool open)
{
    publisher_.link(open);
    publisher_.stationState(open);
}

void MqttFace::sent(const QString& text, const QDateTime& time)
{
    publisher_.sent(text, time);
}

void MqttFace::received(const ReceivedLine& line)
{
    publisher_.received(line);
}

// A clean end makes the broker drop the will, so offline has to be published here, and before the
// client's finish(), which waits for the acknowledgements.
void MqttFace::finish(std::function<void()> done)
{
    // B/state, retained, must not say "online" once the link is offline.
    publisher_.link(false);
    publisher_.stationState(false);
    publisher_.status(false);
    mqtt_->finish(finishPatience, std::move(done));
}

void MqttFace::note(const QString& text)
{
    if (onNote)
        onNote(text);
}

} // namespace velkast::ctl::serve
