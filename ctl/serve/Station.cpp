#include "Station.h"

#include "CommandRun.h"
#include "ModbusFace.h"
#include "MqttFace.h"
#include "PortError.h"
#include "PortFailure.h"

#include <utility>

namespace velkast::ctl::serve {

Station::Station(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), link_(options_.port, options_.timeout)
{
    if (options_.settings.mqtt) {
        mqtt_ = new MqttFace(*this, this);
        mqtt_->onConnected = [this] { mqttConnected(); };
        mqtt_->onRefused = [this](const QString& why) { end(Failure{Outcome::Permission, why}); };
        mqtt_->onNote = [this](const QString& text) { note(text); };
        mqtt_->onPublish = [this](const QString& topic, const QByteArray& payload) {
            if (onPublish)
                onPublish(topic, payload);
        };
    }
    if (options_.settings.modbus) {
        modbus_ = new ModbusFace(*this, this);
        modbus_->onNote = [this](const QString& text) { note(text); };
    }

    link_.onLine = [this](const ReceivedLine& line) { lineReceived(line); };
    link_.onSent = [this](const QString& text, const QDateTime& time) {
        if (mqtt_)
            mqtt_->sent(text, time);
    };
    link_.onLost = [this](const Failure& failure) { linkLost(failure); };
    link_.onBack = [this] { linkBack(); };

    pump_.beforeEach = [this] {
        link_.dropIfLost();
        return !stopping_;
    };
    pump_.onStopped = [this] { finish(); };
    pump_.run = [this](PendingJob& job) { run(job); };
}

Station::~Station() = default;

void Station::open()
{
    link_.open();
}

void Station::start()
{
    if (modbus_)
        modbus_->listen();
    if (mqtt_) {
        mqtt_->start();
        return;
    }
    note(QStringLiteral("serving %1 on Modbus TCP at %2")
             .arg(options_.port.name, options_.settings.modbus->address()));
    readySaid_ = true;
    if (onReady)
        onReady();
}

void Station::mqttConnected()
{
    if (!std::exchange(readySaid_, true) && onReady)
        onReady();
}

const protocol::SwitchExchange* Station::openExchange() const
{
    return link_.isOpen() ? &link_.held()->exchange() : nullptr;
}

void Station::submit(PendingJob job)
{
    for (const PendingCommand& command : job.commands)
        ++records_[std::size_t(command.output - 1)].waiting;
    if (stopping_)
        return refuseAll(job, Outcome::Interrupted);
    supersede(job);
    // The job is kept whole or not at all; `done` is called from here only if it was not kept.
    PendingJob kept = job;
    if (!pump_.push(std::move(kept)))
        return refuseAll(job, Outcome::Busy);
    pump_.schedule();
}

void Station::supersede(const PendingJob& newer)
{
    const auto setsState = [](const PendingCommand& command) {
        return command.request.want != SetRequest::Want::Toggle;
    };
    bool anySet = false;
    for (const PendingCommand& command : newer.commands)
        anySet = anySet || setsState(command);
    if (!anySet)
        return;
    // A waiting ON or OFF is never worth running once a newer one for the same output has come: the
    // newer keeps its place, the older is answered now. A TOGGLE is never dropped, and nothing already
    // on the line is cut short (the running job has left the queue).
    const auto overtaken = [&](const PendingCommand& older) {
        if (older.superseded || !setsState(older))
            return false;
        for (const PendingCommand& command : newer.commands) {
            if (setsState(command) && command.output == older.output)
                return true;
        }
        return false;
    };
    pump_.forEachWaiting([&](PendingJob& waiting) {
        for (PendingCommand& older : waiting.commands)
            older.superseded = older.superseded || overtaken(older);
    });
    const auto allSuperseded = [](const PendingJob& waiting) {
        for (const PendingCommand& command : waiting.commands) {
            if (!command.superseded)
                return false;
        }
        return true;
    };
    for (PendingJob& done : pump_.takeWaitingIf(allSuperseded))
        refuseAll(done, Outcome::Superseded);
}

void Station::refuseAll(PendingJob& job, Outcome reason)
{
    std::vector<Response> responses;
    for (const PendingCommand& command : job.commands) {
        responses.push_back(refusal(command, reason));
        OutputRecord& record = records_[std::size_t(command.output - 1)];
        --record.waiting;
        record.lastExitStatus = responses.back().exitStatus;
    }
    if (job.done)
        job.done(responses);
}

void Station::run(PendingJob& job)
{
    // Every coil of a Modbus write is run, so that each output's record says what it came to; the
    // write is answered as the first one that failed.
    std::vector<Response> responses;
    for (const PendingCommand& command : job.commands) {
        if (command.superseded)
            responses.push_back(refusal(command, Outcome::Superseded));
        else
            responses.push_back(stopping_ ? refusal(command, Outcome::Interrupted) : runCommand(command));
        OutputRecord& record = records_[std::size_t(command.output - 1)];
        --record.waiting;
        record.lastExitStatus = responses.back().exitStatus;
    }
    if (job.done)
        job.done(responses);
}

Response Station::runCommand(const PendingCommand& command)
{
    Link* link = link_.isOpen() ? link_.held() : nullptr;
    if (!link) {
        const std::optional<Failure>& failure = link_.failure();
        return refusal(command, failure ? failure->reason : Outcome::NoDevice);
    }
    if (const std::optional<Response> there = alreadyThere(link->exchange(), command))
        return *there;
    try {
        Response response =
            pressedResponse(*link, command, options_.port.name, options_.timeout, options_.retries);
        syncOutputs();
        return response;
    } catch (const serial::PortError& error) {
        const Failure loss = portFailure(options_.port, error);
        linkLost(loss);
        return lostResponse(command, link_.failure().value_or(loss));
    }
}

void Station::linkLost(const Failure& failure)
{
    if (!link_.isOpen())
        return;
    link_.lose(failure);
    note(failure.message +
         QStringLiteral("; trying to open it again every %1 s").arg(StationLink::reopenEvery.count()));
    syncOutputs();
    if (mqtt_)
        mqtt_->linkChanged(false);
    pump_.schedule();
}

void Station::linkBack()
{
    note(QStringLiteral("%1 is back").arg(options_.port.name));
    if (mqtt_)
        mqtt_->linkChanged(true);
}

void Station::lineReceived(const ReceivedLine& line)
{
    if (line.meaning.kind == protocol::LineKind::AnswerBack)
        lastAnswerBack_ = std::chrono::steady_clock::now();
    if (mqtt_)
        mqtt_->received(line);
    // While a command awaits its answer-back, its own verdict says what it came to, when it ends.
    if (link_.held() && !link_.held()->exchange().inFlight())
        syncOutputs();
}

void Station::syncOutputs()
{
    if (mqtt_)
        mqtt_->syncOutputs(openExchange());
}

void Station::note(const QString& text)
{
    if (onNote)
        onNote(text);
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
    while (std::optional<PendingJob> waiting = pump_.take())
        refuseAll(*waiting, Outcome::Interrupted);
    if (modbus_)
        modbus_->finish();
    if (!mqtt_) {
        link_.close();
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (onEnd)
                    onEnd(std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    // The port closes with the end: nothing is held any more.
    mqtt_->finish([this] {
        link_.close();
        if (onEnd)
            onEnd(std::nullopt);
    });
}

void Station::end(const Failure& failure)
{
    if (std::exchange(ending_, true))
        return;
    stopping_ = true;
    link_.stop();
    if (modbus_)
        modbus_->finish();
    // Out of the library's callback first.
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            if (!pump_.pumping())
                link_.close();
            if (onEnd)
                onEnd(failure);
        },
        Qt::QueuedConnection);
}

} // namespace velkast::ctl::serve
