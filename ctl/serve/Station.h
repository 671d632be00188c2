#pragma once

#include "CommandQueue.h"
#include "Failure.h"
#include "Link.h"
#include "Messages.h"
#include "MqttClient.h"
#include "PortChoice.h"
#include "ServeSettings.h"
#include "SetRequest.h"
#include "Topics.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velkast::serial {
class PortError;
}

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

    static constexpr std::chrono::seconds reopenEvery{2};

    explicit Station(Options options, QObject* parent = nullptr);
    ~Station() override;

    // Opens the port; throws its Failure.
    void open();
    // Connects to the broker, and again whenever it is lost.
    void start();
    // Lets a command on its way leave whole, publishes "offline", closes the port and ends with 0.
    void stop();

    std::function<void()> onReady; // the port open and the broker connected, once
    std::function<void(int status, const QString& why)> onEnd;
    std::function<void(const QString& text)> onNote; // a line for the operator (stderr)
    // Every message as it is handed to the broker: a trace of what was said, and when.
    std::function<void(const QString& topic, const QByteArray& payload)> onPublish;

private:
    struct Pending {
        int output;
        SetRequest request;
    };

    void openLink();
    void tryReopen();
    void linkLost(const QString& why);
    void dropLink();

    void connected();
    void message(const QString& topic, const QByteArray& payload, bool retained);
    void schedulePump();
    void pump();
    void run(const Pending& command);
    void respond(const Response& response);
    void finish();
    void end(int status, const QString& why);

    void lineReceived(const ReceivedLine& line);
    // Publishes each output whose state, as the exchange may say it now, differs from what was
    // published, and then B/state; every output is unknown while the port is not open.
    void syncStates();

    void publish(const QString& topic, const QByteArray& payload, bool retain, int qos = 1);
    void publishOutput(int output);
    void publishState();
    void publishLink();
    void publishDiscovery();

    Options options_;
    Topics topics_;
    MqttClient* mqtt_;
    std::unique_ptr<Link> link_;
    std::optional<Failure> linkFailure_; // why the port is not open
    QTimer reopen_;
    protocol::OutputStates published_{}; // as B/output/N has them
    std::optional<QDateTime> lastAnswerBack_;
    CommandQueue<Pending> queue_;
    bool pumpPosted_ = false;
    bool pumping_ = false;
    bool lost_ = false; // the device went away: the Link goes at the next pump
    bool stopping_ = false;
    bool ending_ = false;
    bool readySaid_ = false;
};

} // namespace velkast::ctl::serve
