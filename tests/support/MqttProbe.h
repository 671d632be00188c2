#pragma once

// An MQTT client for tests, on Debian's libmosquitto with its own network thread: it records every
// message of the filters it subscribed to, and publishes. Thread-safe. Plain C++ (Linux).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace velkast::test {

class AedesCluster;
class MosquittoBroker;

class MqttError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    // Set by the broker only on a message it kept, given to a subscription when it is made.
    bool retained = false;
    std::chrono::steady_clock::time_point arrived;
};

// Where and how to connect.
struct MqttEndpoint {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string caFile; // TLS, trusting this CA only
    std::string username;
    std::string password;

    // The broker's own: its TLS CA and its user, if it has them.
    static MqttEndpoint of(const MosquittoBroker& broker);
    // One node of a cluster, which has neither.
    static MqttEndpoint of(const AedesCluster& cluster, int node);
};

class MqttProbe {
public:
    // Generous for a loaded machine and the sanitizer build; a passing test never waits this long.
    static constexpr std::chrono::milliseconds patience{15000};

    // Connects, and throws MqttError when the broker does not accept the connection.
    explicit MqttProbe(const MosquittoBroker& broker);
    explicit MqttProbe(const MqttEndpoint& endpoint);
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    // Connects and disconnects again: empty when the broker accepted, else why not (the TLS check, the
    // broker's refusal).
    static std::string whyNoConnection(const MqttEndpoint& endpoint);

    // Returns once the broker has the subscription (its SUBACK): every message published after that
    // is recorded. Made again after a reconnection.
    void subscribe(const std::string& filter, int qos = 1);
    // With QoS 1 or 2, returns once the broker has the message.
    void publish(const std::string& topic, const std::string& payload, bool retain = false, int qos = 1);

    // Waits until the connection is up (true) or down (false); it comes back by itself after a loss.
    bool waitForConnection(bool up, std::chrono::milliseconds timeout = patience);

    // How many messages are recorded so far: the `from` of a later wait, for what came after now.
    std::size_t mark() const;
    // The recorded messages on topics that match `filter`, from the index `from` on.
    std::vector<MqttMessage> messages(const std::string& filter = "#", std::size_t from = 0) const;

    // The first message from `from` on whose topic matches `filter` and that `wanted` accepts, waiting
    // for it up to `timeout`; nothing if none came.
    std::optional<MqttMessage> waitFor(const std::string& filter,
                                       const std::function<bool(const MqttMessage&)>& wanted,
                                       std::chrono::milliseconds timeout = patience, std::size_t from = 0);
    std::optional<MqttMessage> waitFor(const std::string& filter, const std::string& payload,
                                       std::chrono::milliseconds timeout = patience, std::size_t from = 0);
    // Waits until `count` messages from `from` on match `filter`.
    bool waitForCount(const std::string& filter, std::size_t count,
                      std::chrono::milliseconds timeout = patience, std::size_t from = 0);

    // What a new subscriber to `filter` gets as retained, topic by topic: a second connection
    // subscribes and collects until a message it sends itself after the subscription comes back, and
    // until it has `atLeast` topics (a cluster may still be fetching what it keeps by then).
    std::map<std::string, std::string> retained(const std::string& filter, std::size_t atLeast = 0) const;

    static bool matches(const std::string& filter, const std::string& topic);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onPublish(mosquitto*, void* self, int mid);
    void awaitMid(std::vector<int>& done, int mid, const std::string& what);

    MqttEndpoint endpoint_;
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<int> connack_; // the broker's answer to the latest connection
    bool connected_ = false;
    std::vector<MqttMessage> messages_;
    std::vector<std::pair<std::string, int>> filters_;
    std::vector<int> subscribed_; // message ids of SUBACKs
    std::vector<int> published_;  // message ids of PUBACKs
};

} // namespace velkast::test
