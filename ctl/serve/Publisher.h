#pragma once

// Publisher        what the station says, on which topic; the one caller of the client's publish
//   syncOutputs    publishes each output whose state the exchange now gives differently, then B/state
//   allOutputs     every output's state as published, then B/state, for a broker that kept nothing
//   stationState   B/state: the station's state: the eight states, the link and the last answer-back
//   link           B/link: online while the port is open
//   status         B/status: online, or offline at the end
//   discovery      Home Assistant's discovery: the eight switches and the diagnostic entities
//   response       one handled command on B/response
//   sent           a command text on B/log
//   received       a received line on B/log; an answer-back's time goes into B/state

#include "Link.h"
#include "Messages.h"
#include "MqttClient.h"
#include "Topics.h"

#include <QDateTime>

#include <functional>
#include <optional>

namespace velkast::ctl::serve {

class Publisher {
public:
    Publisher(const Topics& topics, MqttClient& mqtt, QString softwareVersion, OutputNames names = {});

    // `open`: the exchange of an open port; none while the port is not open, when every output is
    // unknown.
    void syncOutputs(const protocol::SwitchExchange* open);
    void allOutputs(bool linkOnline);
    void stationState(bool linkOnline);
    void link(bool online);
    void status(bool online);
    void discovery();
    void response(const Response& response);
    void sent(const QString& text, const QDateTime& time);
    void received(const ReceivedLine& line);

    // Every message as it is handed to the broker: a trace of what was said, and when.
    std::function<void(const QString& topic, const QByteArray& payload)> onPublish;

private:
    void publish(const QString& topic, const QByteArray& payload, bool retain, int qos = 1);
    void output(int n);

    const Topics& topics_;
    MqttClient& mqtt_;
    QString softwareVersion_;
    OutputNames names_;
    protocol::OutputStates published_{}; // as B/output/N has them
    std::optional<QDateTime> lastAnswerBack_;
};

} // namespace velkast::ctl::serve
