#pragma once

// MqttFace         the station on an MQTT broker
//   start          connects, and again whenever the broker is lost
//   syncOutputs    publishes each output whose state changed, then B/state
//   linkChanged    B/link and B/state, for the port lost or back
//   sent, received a command text or a received line on B/log
//   finish         B/link and B/status offline, then a clean end of the connection

#include "Link.h"
#include "MqttClient.h"
#include "Publisher.h"
#include "Topics.h"

#include <QObject>

#include <chrono>
#include <functional>

namespace velkast::ctl::serve {

class Station;

// The set topics in, as jobs of the station's; the states, the responses to its own set messages, the
// availability, the log and Home Assistant's discovery out.
class MqttFace : public QObject {
public:
    // The longest the end waits for the broker's acknowledgements.
    static constexpr std::chrono::seconds finishPatience{2};

    MqttFace(Station& station, QObject* parent = nullptr);
    ~MqttFace() override;

    // Fails only through the callbacks: onRefused for good (the credentials or the TLS check refused),
    // onNote for a broker unreachable or lost, which is tried again.
    void start();
    // `open`: the exchange of an open port; none while the port is not open.
    void syncOutputs(const protocol::SwitchExchange* open);
    void linkChanged(bool open);
    void sent(const QString& text, const QDateTime& time);
    void received(const ReceivedLine& line);
    // Calls `done` once what was published is acknowledged, or after finishPatience.
    void finish(std::function<void()> done);

    std::function<void()> onConnected; // each time the broker takes the connection
    std::function<void(const QString& why)> onRefused;
    std::function<void(const QString& text)> onNote;
    std::function<void(const QString& topic, const QByteArray& payload)> onPublish;

private:
    void connected();
    void message(const QString& topic, const QByteArray& payload, bool retained);
    void note(const QString& text);

    Station& station_;
    Topics topics_;
    MqttClient* mqtt_; // child
    Publisher publisher_;
    bool connectedBefore_ = false;
};

} // namespace velkast::ctl::serve
