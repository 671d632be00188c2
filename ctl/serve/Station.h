#pragma once

// velkast-ctl serve: one station's outputs on an MQTT broker and on Modbus TCP. ServeCommand.cpp builds
// the Station:
//
// Station.h         (this file) Station: open, start, submit, stop; the port, the queue and the exchange
//                   that both faces share
// StationLink.h     StationLink: the port, lost and opened again, with the loss's Failure
// CommandPump.h     PendingCommand, PendingJob, CommandPump: the queue of jobs, bounded (the overflow is
//                   answered "busy"), run one at a time
// CommandRun.h      refusal, alreadyThere, pressedResponse, lostResponse: what one command came to
// OutputRecord.h    OutputRecord: each output's commands waiting, and what its last one came to
// MqttFace.h        MqttFace: the station on the broker: set topics in, states and responses out
// Publisher.h       Publisher: what a state, a response or a line becomes on which topic
// Messages.h        statePayload (an output's), stationStateMessage (B/state), responseMessage,
//                   discoveryConfig: the payloads
// Topics.h          Topics, isStationId: the station's topics below <base>/<station>
// SetRequest.h      parseSetPayload, wantWord: what a set message asks for, or why it asks nothing
// ServeSettings.h   argumentsFromSection, merged, resolveSettings: the arguments, [Mqtt] and [Modbus]
// Broker.h          parseBroker: mqtt:// or mqtts:// HOST[:PORT]
// MqttClient.h      MqttClient: libmosquitto on the event loop; start, publish, subscribe, finish
// SocketWatch.h     connectionOver, ignoreBrokenPipes: the platform's side of the client's socket
// ModbusFace.h      ModbusFace: the station as a Modbus TCP server: listen, answer, finish
// ModbusClient.h    ModbusClient: one client's connection: its bytes, its frames, its idle time
// ModbusSocket.h    the platform's side of the Modbus sockets: non-blocking reads and writes, peers
// modbus/           the frames, the requests, the map and the client networks, in plain C++
// ServiceNotify.h   ServiceNotify: ready, stopping and ended for the service manager (systemd's
//                   readiness and watchdog; Windows' service program)
// ServiceLog.h      ServiceLog: a Windows service's notes in a file, kept to two of at most 1 MiB

#include "CommandPump.h"
#include "Failure.h"
#include "OutputNames.h"
#include "OutputRecord.h"
#include "PortChoice.h"
#include "ServeSettings.h"
#include "StationLink.h"

#include <QObject>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace velkast::ctl::serve {

class ModbusFace;
class MqttFace;

// One station: the port held as the window holds it, the outputs' states as the switch exchange may
// say them from the unit's answer-backs, and the commands of every face run one at a time, in the
// order they came, through that exchange. Its faces say only what every account of the radio gives;
// an output whose state is not known is unknown to all of them.
class Station : public QObject {
public:
    struct Options {
        ServeSettings settings;
        bool discovery = true;
        PortChoice port;
        std::chrono::milliseconds timeout{2000};
        int retries = 1;
        QString softwareVersion;
        OutputNames outputNames; // [Outputs]
    };

    explicit Station(Options options, QObject* parent = nullptr);
    ~Station() override;

    // Opens the port.
    // Throws:
    //   Failure  as openPort throws it
    void open();
    // Starts the faces: listens for Modbus clients and connects to the broker, and again whenever it
    // is lost. A broker that refuses the connection for good ends the station later, through onEnd
    // (Permission).
    // Throws:
    //   Failure  as ModbusFace::listen throws it
    void start();
    // Lets a command on its way leave whole, says "offline", closes the port and ends cleanly.
    void stop();

    // For the faces. Queues a job; when it cannot be run, its `done` is called at once with each
    // command refused: Busy (the queue is full) or Interrupted (the station is stopping). Each waiting
    // ON or OFF it overtakes is answered Superseded.
    void submit(PendingJob job);
    // The exchange of the open port; none while the port is not open, when every output is unknown.
    const protocol::SwitchExchange* openExchange() const;
    const std::array<OutputRecord, protocol::outputCount>& records() const { return records_; }
    // When the last answer-back came; none before the first.
    std::optional<std::chrono::steady_clock::time_point> lastAnswerBack() const { return lastAnswerBack_; }
    const Options& options() const { return options_; }
    bool stopping() const { return stopping_; }

    std::function<void()> onReady; // the port open and every face serving, once
    // Called once, outside the libraries' callbacks; no failure: a clean end.
    std::function<void(const std::optional<Failure>& failure)> onEnd;
    std::function<void(const QString& text)> onNote; // a line for the operator (stderr)
    // Every MQTT message as it is handed to the broker: a trace of what was said, and when.
    std::function<void(const QString& topic, const QByteArray& payload)> onPublish;

private:
    // Marks each waiting ON or OFF that an ON or OFF of `newer` for the same output overtakes, and
    // answers every waiting job that has nothing left to run.
    void supersede(const PendingJob& newer);
    void run(PendingJob& job);
    Response runCommand(const PendingCommand& command);
    void refuseAll(PendingJob& job, Outcome reason);
    void mqttConnected();
    void linkLost(const Failure& failure);
    void linkBack();
    void lineReceived(const ReceivedLine& line);
    // Has the MQTT face publish each output whose state, as the exchange may say it now, differs
    // from what it published, then the station's state (B/state); every output is unknown while the
    // port is not open.
    void syncOutputs();
    void note(const QString& text);
    void finish();
    void end(const Failure& failure);

    Options options_;
    StationLink link_;
    CommandPump pump_;
    MqttFace* mqtt_ = nullptr;     // child; none with MQTT off
    ModbusFace* modbus_ = nullptr; // child; none without --modbus
    std::array<OutputRecord, protocol::outputCount> records_{};
    std::optional<std::chrono::steady_clock::time_point> lastAnswerBack_;
    bool stopping_ = false;
    bool ending_ = false;
    bool readySaid_ = false;
};

} // namespace velkast::ctl::serve
