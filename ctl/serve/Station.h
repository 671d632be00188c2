#pragma once

// velkast-ctl serve: one station's outputs on an MQTT broker. ServeCommand.cpp builds the Station:
//
// Station.h        (this file) Station: open, start, stop; wires the parts below together
// StationLink.h    StationLink: the port, lost and opened again every 2 s, with the loss's Failure
// CommandPump.h    PendingCommand, CommandPump: the queue of set commands, run one at a time
// CommandQueue.h   CommandQueue: that queue, bounded; the overflow is answered "busy"
// CommandRun.h     refusal, alreadyThere, pressCommand, lostResponse: what one command came to
// Publisher.h      Publisher: what a state, a response or a line becomes on which topic
// Messages.h       statePayload, stateMessage, responseMessage, discoveryConfig: the payloads
// Topics.h         Topics, isStationId: the station's topics below <base>/<station>
// SetRequest.h     parseSetPayload, wantWord: what a set message asks for, or why it asks nothing
// ServeSettings.h  argumentsFromSection, merged, resolveSettings: the arguments and [Mqtt], checked
// Broker.h         parseBroker: mqtt:// or mqtts:// HOST[:PORT]
// MqttClient.h     MqttClient: libmosquitto on the event loop; start, publish, subscribe, finish
// SocketWatch.h    connectionOver, ignoreBrokenPipes: the platform's side of the client's socket
// ServiceNotify.h  ServiceNotify: ready, stopping and the watchdog for the service manager

#include "CommandPump.h"
#include "Failure.h"
#include "MqttClient.h"
#include "PortChoice.h"
#include "Publisher.h"
#include "ServeSettings.h"
#include "StationLink.h"
#include "Topics.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

namespace velkast::ctl::serve {

// One station on the broker: the port held as the window holds it, the outputs' states as the switch
// exchange may say them from the unit's answer-backs, and the commands from the set topics run one at
// a time through that exchange. It publishes only what every account of the radio gives; an output
// whose state is not known is "None".
class Station : public QObject {
public:
    struct Options {
        ServeSettings settings;
        bool discovery = true;
        PortChoice port;
        std::chrono::milliseconds timeout{2000};
        int retries = 1;
        QString softwareVersion;
    };

    explicit Station(Options options, QObject* parent = nullptr);
    ~Station() override;

    // Opens the port; throws its Failure.
    void open();
    // Connects to the broker, and again whenever it is lost.
    void start();
    // Lets a command on its way leave whole, publishes "offline", closes the port and ends cleanly.
    void stop();

    std::function<void()> onReady; // the port open and the broker connected, once
    // Called once, outside the MQTT library's callbacks; no failure: a clean end.
    std::function<void(const std::optional<Failure>& failure)> onEnd;
    std::function<void(const QString& text)> onNote; // a line for the operator (stderr)
    // Every message as it is handed to the broker: a trace of what was said, and when.
    std::function<void(const QString& topic, const QByteArray& payload)> onPublish;

private:
    void connected();
    void message(const QString& topic, const QByteArray& payload, bool retained);
    void run(const PendingCommand& command);
    void linkLost(const Failure& failure);
    void linkBack();
    void lineReceived(const ReceivedLine& line);
    // Publishes each output whose state, as the exchange may say it now, differs from what was
    // published, and then B/state; every output is unknown while the port is not open.
    void syncStates();
    void finish();
    void end(const Failure& failure);

    Options options_;
    Topics topics_;
    MqttClient* mqtt_; // child
    Publisher publisher_;
    StationLink link_;
    CommandPump pump_;
    bool stopping_ = false;
    bool ending_ = false;
    bool readySaid_ = false;
};

} // namespace velkast::ctl::serve
