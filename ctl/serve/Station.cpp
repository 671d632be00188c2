#include "Station.h"

#include "LineRecord.h"
#include "OutputPress.h"
#include "PortError.h"
#include "PortFailure.h"

#include <QJsonDocument>

#include <exception>
#include <utility>

namespace velkast::ctl::serve {

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<bool> wantedState(SetRequest::Want want)
{
    switch (want) {
    case SetRequest::Want::On:
        return true;
    case SetRequest::Want::Off:
        return false;
    case SetRequest::Want::Toggle:
        break;
    }
    return std::nullopt;
}

Response refusal(int output, const QString& wanted, FailureReason reason, QJsonValue transaction)
{
    const FailureKind& kind = failureKind(reason);
    Response response;
    response.output = output;
    response.wanted = wanted;
    response.reason = QString::fromLatin1(kind.word.data(), qsizetype(kind.word.size()));
    response.exitStatus = kind.status;
    response.transaction = std::move(transaction);
    return response;
}

} // namespace

Station::Station(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      topics_(options_.settings.baseTopic, options_.settings.station, options_.settings.discoveryPrefix),
      mqtt_(nullptr)
{
    MqttClient::Options mqtt;
    mqtt.clientId = QStringLiteral("velkast-") + options_.settings.station;
    mqtt.broker = options_.settings.broker;
    mqtt.username = options_.settings.username;
    mqtt.password = options_.settings.password;
    mqtt.caFile = options_.settings.caFile;
    mqtt.willTopic = topics_.status();
    mqtt.willPayload = "offline";
    mqtt_ = new MqttClient(std::move(mqtt), this);
    mqtt_->onConnected = [this] { connected(); };
    mqtt_->onDisconnected = [this] {
        if (onNote)
            onNote(QStringLiteral("lost the broker"));
    };
    mqtt_->onMessage = [this](const QString& topic, const QByteArray& payload, bool retained) {
        message(topic, payload, retained);
    };
    mqtt_->onRefused = [this](const QString& why) { end(exitNoPermission, why); };
    mqtt_->onTrouble = [this](const QString& why) {
        if (onNote)
            onNote(why);
    };
    reopen_.setInterval(reopenEvery);
    connect(&reopen_, &QTimer::timeout, this, [this] { tryReopen(); });
}

Station::~Station() = default;

void Station::open()
{
    openLink();
}

void Station::start()
{
    mqtt_->start();
}

void Station::openLink()
{
    auto link = std::make_unique<Link>(options_.port.devices, options_.timeout);
    // Held for long: nothing is recorded, every line goes out as it comes.
    link->setRecording(false);
    link->setOnLine([this](const ReceivedLine& line) { lineReceived(line); });
    link->setOnSent([this](const QString& text, const QDateTime& time) {
        publish(topics_.log(), compact(sentRecord(text, time)), false, 0);
    });
    link->setOnLost(
        [this](const serial::PortError& error) { linkLost(portFailure(options_.port, error).message); });
    openPort(*link, options_.port);
    link_ = std::move(link);
    linkFailure_.reset();
}

void Station::tryReopen()
{
    if (link_ || stopping_)
        return;
    try {
        openLink();
    } catch (const Failure& failure) {
        linkFailure_ = failure;
        return;
    } catch (const std::exception& error) {
        // Never out through the event loop: tried again at the next turn.
        linkFailure_ = Failure{FailureReason::Io, QString::fromLocal8Bit(error.what())};
        return;
    }
    reopen_.stop();
    if (onNote)
        onNote(QStringLiteral("%1 is back").arg(options_.port.name));
    publishLink();
    publishState();
}

void Station::linkLost(const QString& why)
{
    if (lost_ || !link_)
        return;
    lost_ = true;
    linkFailure_ = Failure{FailureReason::NoDevice, why};
    if (onNote)
        onNote(why + QStringLiteral("; trying to open it again every %1 s").arg(reopenEvery.count()));
    syncStates();
    publishLink();
    publishState();
    schedulePump();
}

void Station::dropLink()
{
    lost_ = false;
    if (link_)
        link_->close();
    link_.reset();
    if (!stopping_)
        reopen_.start();
}

void Station::connected()
{
    if (onNote)
        onNote(readySaid_ ? QStringLiteral("connected to the broker again")
                          : QStringLiteral("serving %1 as %2/%3 on %4")
                                .arg(options_.port.name, options_.settings.baseTopic,
                                     options_.settings.station, options_.settings.broker.url()));
    mqtt_->subscribe(topics_.setFilter());
    if (options_.discovery) {
        mqtt_->subscribe(topics_.discoveryStatus());
        publishDiscovery();
    }
    publish(topics_.status(), "online", true);
    publishLink();
    // All of it again, for a broker that kept nothing: an output whose command is on its way is
    // unknown until its verdict.
    syncStates();
    for (int n = 1; n <= protocol::outputCount; ++n)
        publishOutput(n);
    publishState();
    if (!std::exchange(readySaid_, true) && onReady)
        onReady();
}

void Station::message(const QString& topic, const QByteArray& payload, bool retained)
{
    if (topic == topics_.discoveryStatus()) {
        if (options_.discovery && payload.trimmed() == "online")
            publishDiscovery();
        return;
    }
    // A retained command is an old one, kept by the broker for whoever comes: never run.
    if (retained || stopping_)
        return;
    const std::optional<int> output = topics_.outputOfSet(topic);
    const auto parsed = parseSetPayload(payload);
    // Answered on the response topic only: a flood of them must not flood the journal too.
    if (!output || std::holds_alternative<RefusedPayload>(parsed)) {
        const auto* request = std::get_if<SetRequest>(&parsed);
        return respond(refusal(output.value_or(0), request ? wantWord(request->want) : QString(),
                               FailureReason::Usage,
                               request ? request->transaction : QJsonValue(QJsonValue::Undefined)));
    }
    const SetRequest& request = std::get<SetRequest>(parsed);
    if (!queue_.push(Pending{*output, request})) {
        Response busy = refusal(*output, wantWord(request.want), FailureReason::Held, request.transaction);
        busy.reason = QStringLiteral("busy");
        return respond(busy);
    }
    schedulePump();
}

void Station::schedulePump()
{
    if (std::exchange(pumpPosted_, true))
        return;
    // Never from inside the MQTT library's callbacks: a command waits in event loops of its own.
    QMetaObject::invokeMethod(
        this,
        [this] {
            pumpPosted_ = false;
            pump();
        },
        Qt::QueuedConnection);
}

void Station::pump()
{
    // A pump already running (one level out, waiting for an answer-back) takes what came.
    if (std::exchange(pumping_, true))
        return;
    for (;;) {
        if (lost_)
            dropLink();
        if (stopping_) {
            pumping_ = false;
            return finish();
        }
        const std::optional<Pending> next = queue_.pop();
        if (!next)
            break;
        run(*next);
    }
    pumping_ = false;
}

void Station::run(const Pending& command)
{
    const int n = command.output;
    const QString wanted = wantWord(command.request.want);
    const std::optional<bool> wantedOn = wantedState(command.request.want);
    if (!link_ || lost_) {
        Response response = refusal(n, wanted, linkFailure_ ? linkFailure_->reason : FailureReason::NoDevice,
                                    command.request.transaction);
        return respond(response);
    }
    Response response;
    response.output = n;
    response.wanted = wanted;
    response.transaction = command.request.transaction;
    // Only a state that every account of the radio gives: nothing since can have changed it.
    if (wantedOn && link_->exchange().state(n) == wantedOn) {
        response.state = wantedOn;
        return respond(response);
    }
    try {
        const OutputResult result = pressOutput(*link_, n, wantedOn, options_.retries);
        response.presses = result.presses;
        const bool confirmed = result.last.outcome == PressResult::Outcome::Confirmed;
        if (confirmed)
            response.state = result.last.on;
        if (const std::optional<Failure> failure =
                pressFailure(options_.port.name, n, result.last, wantedOn, options_.timeout, *link_)) {
            const FailureKind& kind = failureKind(failure->reason);
            response.reason = QString::fromLatin1(kind.word.data(), qsizetype(kind.word.size()));
            response.exitStatus = kind.status;
        }
        syncStates();
    } catch (const serial::PortError& error) {
        const Failure failure = portFailure(options_.port, error);
        linkLost(failure.message);
        response = refusal(n, wanted, FailureReason::Io, command.request.transaction);
        response.presses = 1;
    }
    respond(response);
}

void Station::respond(const Response& response)
{
    publish(topics_.response(), compact(responseMessage(response)), false);
}

void Station::stop()
{
    if (std::exchange(stopping_, true))
        return;
    // A command on its way ends at once; the pump then finishes.
    if (link_)
        link_->stop();
    schedulePump();
}

void Station::finish()
{
    if (std::exchange(ending_, true))
        return;
    reopen_.stop();
    // What still waits is never run: its sender learns so rather than waiting for nothing.
    while (const std::optional<Pending> waiting = queue_.pop())
        respond(refusal(waiting->output, wantWord(waiting->request.want), FailureReason::Interrupted,
                        waiting->request.transaction));
    // The port closes with the end: nothing is held any more.
    publish(topics_.link(), "offline", true);
    publish(topics_.status(), "offline", true);
    mqtt_->finish(std::chrono::seconds(2), [this] {
        if (link_)
            link_->close();
        link_.reset();
        if (onEnd)
            onEnd(exitOk, {});
    });
}

void Station::end(int status, const QString& why)
{
    if (std::exchange(ending_, true))
        return;
    stopping_ = true;
    reopen_.stop();
    if (link_)
        link_->stop();
    // Out of the library's callback first.
    QMetaObject::invokeMethod(
        this,
        [this, status, why] {
            if (link_ && !pumping_) {
                link_->close();
                link_.reset();
            }
            if (onEnd)
                onEnd(status, why);
        },
        Qt::QueuedConnection);
}

void Station::lineReceived(const ReceivedLine& line)
{
    publish(topics_.log(), compact(receivedRecord(line)), false, 0);
    if (line.meaning.kind == protocol::LineKind::AnswerBack)
        lastAnswerBack_ = line.time;
    // While a command awaits its answer-back, its own verdict says what it came to, when it ends.
    if (link_ && !link_->exchange().inFlight())
        syncStates();
}

void Station::syncStates()
{
    bool changed = false;
    for (int n = 1; n <= protocol::outputCount; ++n) {
        const std::optional<bool> now = link_ && !lost_ ? link_->exchange().state(n) : std::optional<bool>();
        std::optional<bool>& published = published_[std::size_t(n - 1)];
        if (published == now)
            continue;
        published = now;
        publishOutput(n);
        changed = true;
    }
    if (changed)
        publishState();
}

void Station::publish(const QString& topic, const QByteArray& payload, bool retain, int qos)
{
    if (onPublish)
        onPublish(topic, payload);
    mqtt_->publish(topic, payload, retain, qos);
}

void Station::publishOutput(int output)
{
    publish(topics_.output(output), statePayload(published_[std::size_t(output - 1)]).toUtf8(), true);
}

void Station::publishState()
{
    publish(topics_.state(), compact(stateMessage(published_, link_ && !lost_, lastAnswerBack_)), true);
}

void Station::publishLink()
{
    publish(topics_.link(), link_ && !lost_ ? "online" : "offline", true);
}

void Station::publishDiscovery()
{
    for (int n = 1; n <= protocol::outputCount; ++n)
        publish(topics_.discovery(n), compact(discoveryConfig(topics_, n, options_.softwareVersion)), true);
}

} // namespace velkast::ctl::serve
