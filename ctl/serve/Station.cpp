/*
 * Joins the broker client, the port's link, the command pump and the publisher through callbacks
 * set in the constructor. A set message goes from message() into the pump and on to run(), which
 * answers it on the response topic; lines from the port go to the publisher and may bring new
 * states. There are two ways out: stop() leads through the pump to finish(), and a refusal by the
 * broker leads to end(). Whichever sets ending_ first wins, so onEnd is called once.
 */
#include "Station.h"

#include "CommandRun.h"
#include "PortError.h"
#include "PortFailure.h"

#include <utility>

namespace velkast::ctl::serve {

namespace {

MqttClient::Options mqttOptions(const ServeSettings& settings, const Topics& topics)
{
    MqttClient::Options mqtt;
    mqtt.clientId = QStringLiteral("velkast-") + settings.station;
    mqtt.broker = settings.broker;
    mqtt.username = settings.username;
    mqtt.password = settings.password;
    mqtt.caFile = settings.caFile;
    // If the connection breaks off without a proper disconnect, the broker itself publishes the
    // offline word, on the same topic where connected() says online.
    mqtt.willTopic = topics.status();
    mqtt.willPayload = offlineWord;
    return mqtt;
}

} // namespace

// Members are built in the order of their declaration, and each leans on earlier ones: topics_
// reads options_, the client's options need both, and publisher_ is given topics_ and the client.
// Reordering them in the header would break this.
Station::Station(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      topics_(options_.settings.baseTopic, options_.settings.station, options_.settings.discoveryPrefix),
      mqtt_(new MqttClient(mqttOptions(options_.settings, topics_), this)),
      publisher_(topics_, *mqtt_, options_.softwareVersion), link_(options_.port, options_.timeout)
{
    mqtt_->onConnected = [this] { connected(); };
    mqtt_->onDisconnected = [this] {
        if (onNote)
            onNote(QStringLiteral("lost the broker"));
    };
    mqtt_->onMessage = [this](const QString& topic, const QByteArray& payload, bool retained) {
        message(topic, payload, retained);
    };
    mqtt_->onRefused = [this](const QString& why) { end(Failure{FailureReason::Permission, why}); };
    mqtt_->onTrouble = [this](const QString& why) {
        if (onNote)
            onNote(why);
    };
    publisher_.onPublish = [this](const QString& topic, const QByteArray& payload) {
        if (onPublish)
            onPublish(topic, payload);
    };

    link_.onLine = [this](const ReceivedLine& line) { lineReceived(line); };
    link_.onSent = [this](const QString& text, const QDateTime& time) { publisher_.sent(text, time); };
    link_.onLost = [this](const Failure& failure) { linkLost(failure); };
    link_.onBack = [this] { linkBack(); };

    // The link is checked before each command, so that run() sees a loss that happened while the
    // command waited. The result turns false once stopping_ is set.
    pump_.beforeEach = [this] {
        link_.dropIfLost();
        return !stopping_;
    };
    pump_.onStopped = [this] { finish(); };
    pump_.run = [this](const PendingCommand& command) { run(command); };
}

Station::~Station() = default;

void Station::open()
{
    link_.open();
}

void Station::start()
{
    mqtt_->start();
}

void Station::connected()
{
    // readySaid_ is set only at the end of this method, so the first connection gets the full text
    // and later ones the short one.
    if (onNote)
        onNote(readySaid_ ? QStringLiteral("connected to the broker again")
                          : QStringLiteral("serving %1 as %2/%3 on %4")
                                .arg(options_.port.name, options_.settings.baseTopic,
                                     options_.settings.station, options_.settings.broker.url()));
    // Subscribed on each connection, since the broker may have kept no subscriptions from the last
    // one.
    mqtt_->subscribe(topics_.setFilter());
    if (options_.discovery) {
        mqtt_->subscribe(topics_.discoveryStatus());
        publisher_.discovery();
    }
    publisher_.status(true);
    publisher_.link(link_.isOpen());
    // All of it again, for a broker that kept nothing: an output whose command is on its way is
    // unknown until its verdict.
    syncStates();
    // allStates() sends what published_ holds, so the sync has to come first. An output that has
    // just changed goes out twice.
    publisher_.allStates(link_.isOpen());
    if (!std::exchange(readySaid_, true) && onReady)
        onReady();
}

void Station::message(const QString& topic, const QByteArray& payload, bool retained)
{
    // Handled before the retained check below, so a retained online word also brings the discovery
    // configs out again.
    if (topic == topics_.discoveryStatus()) {
        if (options_.discovery && payload.trimmed() == onlineWord)
            publisher_.discovery();
        return;
    }
    // A retained command is an old one, kept by the broker for whoever comes: never run.
    if (retained || stopping_)
        return;
    const std::optional<int> output = topics_.outputOfSet(topic);
    const auto parsed = parseSetPayload(payload);
    // Answered on the response topic only: a flood of them must not flood the journal too.
    if (const auto* refused = std::get_if<RefusedPayload>(&parsed)) {
        // Output 0 stands for a topic that names none. No word or transaction can be given back,
        // as the payload was not understood.
        Response response =
            refusal(output.value_or(0), QString(), FailureReason::Usage, QJsonValue(QJsonValue::Undefined));
        response.why = refused->why;
        return publisher_.response(response);
    }
    const SetRequest& request = std::get<SetRequest>(parsed);
    if (!output) {
        // Here the payload was understood, so its word and transaction go back to the sender.
        Response response = refusal(0, wantWord(request.want), FailureReason::Usage, request.transaction);
        response.why = QStringLiteral("the topic names no output from 1 to %1").arg(protocol::outputCount);
        return publisher_.response(response);
    }
    const PendingCommand command{*output, request};
    // A command the pump does not take is answered at once, so its sender is not left waiting.
    if (!pump_.push(command))
        return publisher_.response(refusal(command, FailureReason::Busy));
    pump_.schedule();
}

void Station::run(const PendingCommand& command)
{
    // The port may have been lost since the command was queued; it is then refused with the link's
    // own failure reason, or NoDevice if there is none.
    Link* link = link_.isOpen() ? link_.held() : nullptr;
    if (!link) {
        const std::optional<Failure>& failure = link_.failure();
        return publisher_.response(refusal(command, failure ? failure->reason : FailureReason::NoDevice));
    }
    if (const std::optional<Response> there = alreadyThere(link->exchange(), command))
        return publisher_.response(*there);
    Response response;
    try {
        response = pressCommand(*link, command, options_.port.name, options_.timeout, options_.retries);
        // Lines received while the command was in flight brought no sync, so the states catch up
        // here, ahead of the response.
        syncStates();
    } catch (const serial::PortError& error) {
        const Failure loss = portFailure(options_.port, error);
        linkLost(loss);
        // linkLost() does nothing if the link was already lost, so the failure recorded first is
        // preferred; loss serves only when none is recorded.
        response = lostResponse(command, link_.failure().value_or(loss));
    }
    publisher_.response(response);
}

void Station::linkLost(const Failure& failure)
{
    // One loss can be reported both by the link and by run(); the second report stops here, so the
    // note and the messages go out once.
    if (!link_.isOpen())
        return;
    link_.lose(failure);
    if (onNote)
        onNote(failure.message +
               QStringLiteral("; trying to open it again every %1 s").arg(StationLink::reopenEvery.count()));
    // Comes after lose(): with the port no longer open, each output turns unknown.
    syncStates();
    publisher_.link(false);
    // syncStates() sends the combined state only when an output changed. If all were unknown
    // already, this is what tells of the lost link.
    publisher_.state(false);
    // Wakes the pump so that waiting commands get their refusal from run().
    pump_.schedule();
}

void Station::linkBack()
{
    if (onNote)
        onNote(QStringLiteral("%1 is back").arg(options_.port.name));
    publisher_.link(true);
    // The outputs stay as published, unknown since the loss, until a later sync finds them known.
    publisher_.state(true);
}

void Station::lineReceived(const ReceivedLine& line)
{
    // Done before the sync, so that a state message caused by an answer-back already carries its
    // time.
    publisher_.received(line);
    // While a command awaits its answer-back, its own verdict says what it came to, when it ends.
    if (link_.held() && !link_.held()->exchange().inFlight())
        syncStates();
}

void Station::syncStates()
{
    // held() is dereferenced only while the port is open.
    publisher_.syncStates(link_.isOpen() ? &link_.held()->exchange() : nullptr);
}

void Station::stop()
{
    if (std::exchange(stopping_, true))
        return;
    // A command on its way ends at once; the pump then finishes.
    link_.stop();
    // Wakes an idle pump too, which would otherwise not notice stopping_.
    pump_.schedule();
}

void Station::finish()
{
    if (std::exchange(ending_, true))
        return;
    // What still waits is never run: its sender learns so rather than waiting for nothing.
    while (const std::optional<PendingCommand> waiting = pump_.take())
        publisher_.response(refusal(*waiting, FailureReason::Interrupted));
    // The port closes with the end: nothing is held any more.
    publisher_.link(false);
    // Said outright, because a broker discards the will on a clean disconnect.
    publisher_.status(false);
    mqtt_->finish(std::chrono::seconds(2), [this] {
        link_.close();
        if (onEnd)
            onEnd(std::nullopt);
    });
}

void Station::end(const Failure& failure)
{
    if (std::exchange(ending_, true))
        return;
    // Keeps message() from taking further commands. Unlike finish(), this path publishes nothing.
    stopping_ = true;
    link_.stop();
    // Out of the library's callback first.
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            // While the pump is inside a command, run() still uses the held Link, so the port is
            // not closed under it.
            if (!pump_.pumping())
                link_.close();
            if (onEnd)
                onEnd(failure);
        },
        Qt::QueuedConnection);
}

} // namespace velkast::ctl::serve
