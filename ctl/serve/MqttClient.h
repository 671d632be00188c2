#pragma once

#include "Broker.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <set>

class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mosquitto_message;

namespace velkast::ctl::serve {

// An MQTT connection (3.1.1, clean session) driven from the Qt event loop: libmosquitto's socket is
// watched by socket notifiers, its reads, writes and keep-alive run on the loop's own thread. It
// connects and, whenever the broker cannot be reached or is lost, connects again after a back-off
// whose step is 1 s doubling to 30 s, each wait drawn at random between half the step and the step
// (backOffWait). A broker that refuses the credentials, or fails the TLS check, will
// never take it: that ends its tries and is reported once.
class MqttClient : public QObject {
public:
    struct Options {
        QString clientId;
        Broker broker;
        std::optional<QString> username;
        std::optional<QByteArray> password;
        std::optional<QString> caFile; // TLS without one: the system's certificates
        QString willTopic;             // retained, QoS 1
        QByteArray willPayload;
        int keepAliveSeconds = 30;
    };

    static constexpr std::chrono::seconds firstBackOff{1};
    static constexpr std::chrono::seconds lastBackOff{30};
    // A broker that has not taken the connection by then is tried again later.
    static constexpr std::chrono::seconds connectPatience{15};

    // The wait before the next try at a step of the back-off: uniform between half the step and the
    // step ("equal jitter"). Serves that lost one broker at the same moment then come back over half
    // a step rather than at once, and none tries sooner than half the step. `draw` is uniform in
    // [0, 1).
    static std::chrono::milliseconds backOffWait(std::chrono::seconds step, double draw);

    explicit MqttClient(Options options, QObject* parent = nullptr);
    ~MqttClient() override;
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Fails only through the callbacks: onRefused once for good (the client cannot be set up, the
    // broker refuses the credentials, the TLS check fails), onTrouble for each try that is retried.
    void start();
    // Returns: false, and nothing kept for later, when not connected, when finishing, or when the
    //   library fails it (taken as the connection lost, and retried): what is current is published
    //   again at the next connect.
    bool publish(const QString& topic, const QByteArray& payload, bool retain, int qos = 1);
    // Nothing unless connected; a failure is the connection's, seen as onTrouble and retried.
    void subscribe(const QString& filter, int qos = 1);
    // Ends the connection cleanly once what was published with QoS 1 is acknowledged (within
    // `patience`), then calls `done`. A clean end sends no will.
    void finish(std::chrono::milliseconds patience, std::function<void()> done);

    std::function<void()> onConnected;    // subscribe and publish what is current here
    std::function<void()> onDisconnected; // after a connection that was up
    std::function<void(const QString& topic, const QByteArray& payload, bool retained)> onMessage;
    std::function<void(const QString& why)> onRefused; // for good
    std::function<void(const QString& why)> onTrouble; // the broker unreachable or lost: retried

private:
    static void connectCallback(mosquitto*, void* self, int code);
    static void disconnectCallback(mosquitto*, void* self, int code);
    static void messageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void publishCallback(mosquitto*, void* self, int mid);

    // Creates the library's client with the options; false (refused) when it cannot.
    bool setUpClient();
    void tryConnect();
    void scheduleRetry(const QString& why);
    void watchSocket();
    void unwatchSocket();
    void updateWriteWatch();
    // After every call into the library: a lost or failed connection is noticed here.
    void afterLoop(int result);
    void connectionLost(const QString& why);
    void refuse(const QString& why);
    void maybeFinished();
    QString brokerName() const;

    Options options_;
    mosquitto* mosq_ = nullptr;
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
    int socket_ = -1;
    QTimer* retry_;
    QTimer* keepAlive_;
    QTimer* connectDeadline_;
    std::chrono::seconds backOff_ = firstBackOff;
    bool connecting_ = false; // the connection is on its way: write readiness tells when it is made
    bool connected_ = false;  // the broker accepted this client
    bool refused_ = false;
    std::optional<int> disconnectCode_; // as the library reported it inside a call
    std::set<int> unacknowledged_;      // QoS 1 publications awaiting the broker's PUBACK
    std::function<void()> finished_;
    QTimer* finishDeadline_ = nullptr;
};

} // namespace velkast::ctl::serve
