/*
 * Wraps a libmosquitto client whose callbacks record what happens under mutex_ and wake waiting
 * tests through changed_. The constructor runs the network loop itself until the broker answers,
 * then leaves it to the library's thread, which also reconnects. subscribe() and publish() send
 * and then wait for their message id to turn up among the acknowledged ones. Messages are appended
 * and never removed, so an index from mark() stays valid for later waits. retained() opens a
 * second probe to see what a new subscriber gets.
 */
#include "MqttProbe.h"

#include "AedesCluster.h"
#include "MosquittoBroker.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace velkast::test {

namespace {

// Every probe calls this, but the library is set up once per process and cleaned up at its exit.
void initialiseTheLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mosquitto_lib_init();
        std::atexit([] { mosquitto_lib_cleanup(); });
    });
}

// The process id separates test programs running side by side, the counter the probes within one:
// velkast-probe-4711-1, then -2. A broker drops a client when another connects under the same id.
std::string clientId()
{
    static std::atomic<int> count{0};
    return "velkast-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

// For MOSQ_ERR_ERRNO the reason is in errno, so call this right after the failing call, before
// anything overwrites it.
std::string errorText(int rc)
{
    return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc));
}

} // namespace

MqttEndpoint MqttEndpoint::of(const MosquittoBroker& broker)
{
    // A broker without TLS or credentials has these strings empty, and the constructor then skips
    // those settings.
    return MqttEndpoint{broker.host(), broker.port(), broker.caFile(), broker.username(), broker.password()};
}

MqttEndpoint MqttEndpoint::of(const AedesCluster& cluster, int node)
{
    return MqttEndpoint{cluster.host(), cluster.port(node), {}, {}, {}};
}

MqttProbe::MqttProbe(const MosquittoBroker& broker) : MqttProbe(MqttEndpoint::of(broker))
{
}

MqttProbe::MqttProbe(const MqttEndpoint& endpoint) : endpoint_(endpoint)
{
    initialiseTheLibrary();
    const std::string id = clientId();
    // `true` asks for a clean session: the broker keeps nothing between connections, which is why
    // onConnect() subscribes again. `this` comes back to the callbacks as `self`.
    client_ = mosquitto_new(id.c_str(), true, this);
    if (!client_)
        throw MqttError("mosquitto_new failed");
    mosquitto_connect_callback_set(client_, &MqttProbe::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttProbe::onDisconnect);
    mosquitto_message_callback_set(client_, &MqttProbe::onMessage);
    mosquitto_subscribe_callback_set(client_, &MqttProbe::onSubscribe);
    mosquitto_publish_callback_set(client_, &MqttProbe::onPublish);
    // A steady second between attempts, without growing delays, so a test that restarts the broker
    // is not kept waiting.
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    // Each message out at once: the benchmarks time through this client.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    // The destructor does not run when the constructor throws, so the client is released here. The
    // reason is already a finished string by then, so these calls cannot disturb its errno.
    auto fail = [this](const std::string& why) {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
        throw MqttError("MQTT connection to " + endpoint_.host + ":" + std::to_string(endpoint_.port) + ": " +
                        why);
    };
    if (!endpoint_.caFile.empty()) {
        if (const int rc =
                mosquitto_tls_set(client_, endpoint_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr))
            fail("TLS set-up: " + errorText(rc));
    }
    if (!endpoint_.username.empty())
        mosquitto_username_pw_set(client_, endpoint_.username.c_str(), endpoint_.password.c_str());
    // This returns without the broker's verdict, which onConnect() stores in connack_. 30 is the
    // keepalive in seconds.
    if (const int rc = mosquitto_connect(client_, endpoint_.host.c_str(), endpoint_.port, 30))
        fail(errorText(rc));
    // Up to the broker's answer in this thread, so that a failed TLS check or a refusal is told at once
    // instead of being tried again by the network thread.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto answer = [this] {
        const std::lock_guard lock(mutex_);
        return connack_;
    };
    while (!answer()) {
        const int rc = mosquitto_loop(client_, 50, 1);
        // A refusal may set connack_ and still make the loop return an error; the second look at
        // the answer leaves that case to the clearer message below.
        if (rc != MOSQ_ERR_SUCCESS && !answer())
            fail(errorText(rc));
        if (std::chrono::steady_clock::now() > deadline)
            fail("no answer from the broker");
    }
    // 0 means accepted; in MQTT 3.1.1 a wrong password, for instance, may give 5, not authorised.
    if (*answer() != 0)
        fail("refused: " + std::string(mosquitto_connack_string(*answer())));
    // From here on the callbacks run in the library's thread, so the members they touch need
    // mutex_.
    if (const int rc = mosquitto_loop_start(client_))
        fail("loop: " + errorText(rc));
}

MqttProbe::~MqttProbe()
{
    // The order matters: stopping without force waits for the network thread, which ends only
    // after a disconnect, and the client may be freed only when that thread is gone.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

std::string MqttProbe::whyNoConnection(const MqttEndpoint& endpoint)
{
    try {
        // The probe disconnects as it goes out of scope, so nothing stays connected.
        MqttProbe probe(endpoint);
        return {};
    } catch (const MqttError& error) {
        return error.what();
    }
}

void MqttProbe::onConnect(mosquitto* client, void* self, int rc)
{
    auto* probe = static_cast<MqttProbe*>(self);
    std::vector<std::pair<std::string, int>> filters;
    {
        const std::lock_guard lock(probe->mutex_);
        probe->connack_ = rc;
        probe->connected_ = rc == 0;
        // Copied so that the library is called without mutex_ held. On the first connection the
        // list is still empty. Nobody waits for the renewed subscriptions, so connected_ is true
        // before the broker has acknowledged them.
        filters = probe->filters_;
    }
    probe->changed_.notify_all();
    // A reconnection starts a clean session: the subscriptions are made again.
    if (rc == 0)
        for (const auto& [filter, qos] : filters)
            mosquitto_subscribe(client, nullptr, filter.c_str(), qos);
}

void MqttProbe::onDisconnect(mosquitto*, void* self, int)
{
    // Called for a lost connection and for one the probe ends itself.
    auto* probe = static_cast<MqttProbe*>(self);
    {
        const std::lock_guard lock(probe->mutex_);
        probe->connected_ = false;
    }
    probe->changed_.notify_all();
}

void MqttProbe::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* probe = static_cast<MqttProbe*>(self);
    // The library frees the message after the callback, so it is copied. The length is given
    // because a payload may contain zero bytes. The arrival time is taken before waiting for the
    // lock, which would otherwise count as delay.
    MqttMessage recorded{
        message->topic,
        std::string(static_cast<const char*>(message->payload), std::size_t(message->payloadlen)),
        message->retain, std::chrono::steady_clock::now()};
    {
        const std::lock_guard lock(probe->mutex_);
        probe->messages_.push_back(std::move(recorded));
    }
    probe->changed_.notify_all();
}

void MqttProbe::onSubscribe(mosquitto*, void* self, int mid, int, const int*)
{
    auto* probe = static_cast<MqttProbe*>(self);
    {
        const std::lock_guard lock(probe->mutex_);
        probe->subscribed_.push_back(mid);
    }
    probe->changed_.notify_all();
}

void MqttProbe::onPublish(mosquitto*, void* self, int mid)
{
    // The library reports QoS 0 messages here too, once they are sent, though publish() does not
    // wait for those.
    auto* probe = static_cast<MqttProbe*>(self);
    {
        const std::lock_guard lock(probe->mutex_);
        probe->published_.push_back(mid);
    }
    probe->changed_.notify_all();
}

// `done` is subscribed_ or published_, so it may be read only under the lock. An acknowledgement
// that came before the wait began is not lost: its id is already in the list and the first check
// finds it.
void MqttProbe::awaitMid(std::vector<int>& done, int mid, const std::string& what)
{
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, patience,
                           [&] { return std::find(done.begin(), done.end(), mid) != done.end(); }))
        throw MqttError("the broker did not acknowledge " + what);
}

void MqttProbe::subscribe(const std::string& filter, int qos)
{
    {
        // Noted before the request goes out, so that a connection lost in between still makes the
        // subscription when it comes back. The lock is released before the library is called.
        const std::lock_guard lock(mutex_);
        filters_.emplace_back(filter, qos);
    }
    int mid = 0;
    if (const int rc = mosquitto_subscribe(client_, &mid, filter.c_str(), qos))
        throw MqttError("subscribe " + filter + ": " + errorText(rc));
    awaitMid(subscribed_, mid, "the subscription to " + filter);
}

void MqttProbe::publish(const std::string& topic, const std::string& payload, bool retain, int qos)
{
    int mid = 0;
    if (const int rc =
            mosquitto_publish(client_, &mid, topic.c_str(), int(payload.size()), payload.data(), qos, retain))
        throw MqttError("publish on " + topic + ": " + errorText(rc));
    // QoS 0 has no acknowledgement: publish() then returns as soon as the library has taken the
    // message.
    if (qos > 0)
        awaitMid(published_, mid, "the message on " + topic);
}

bool MqttProbe::waitForConnection(bool up, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Returns at once if the state already fits. After ending a broker, wait for false before
    // true, or the old connection may pass for the new one.
    return changed_.wait_for(lock, timeout, [&] { return connected_ == up; });
}

std::size_t MqttProbe::mark() const
{
    const std::lock_guard lock(mutex_);
    return messages_.size();
}

bool MqttProbe::matches(const std::string& filter, const std::string& topic)
{
    bool result = false;
    // A malformed filter gives an error and so counts as no match. "a/+" matches "a/b" but not
    // "a/b/c".
    return mosquitto_topic_matches_sub(filter.c_str(), topic.c_str(), &result) == MOSQ_ERR_SUCCESS && result;
}

// Returns copies, so the caller can read them while new messages arrive. A `from` past the end
// gives an empty list.
std::vector<MqttMessage> MqttProbe::messages(const std::string& filter, std::size_t from) const
{
    const std::lock_guard lock(mutex_);
    std::vector<MqttMessage> found;
    for (std::size_t i = from; i < messages_.size(); ++i)
        if (matches(filter, messages_[i].topic))
            found.push_back(messages_[i]);
    return found;
}

std::optional<MqttMessage> MqttProbe::waitFor(const std::string& filter,
                                              const std::function<bool(const MqttMessage&)>& wanted,
                                              std::chrono::milliseconds timeout, std::size_t from)
{
    std::unique_lock lock(mutex_);
    std::size_t next = from;
    std::optional<MqttMessage> found;
    // `next` outlives each wake-up, so a message is examined once: with from = 3 and five
    // recorded, 3 and 4 are checked, and the next wake-up begins at 5. `wanted` runs with mutex_
    // held and must not call methods of this probe that lock it.
    changed_.wait_for(lock, timeout, [&] {
        for (; next < messages_.size() && !found; ++next)
            if (matches(filter, messages_[next].topic) && wanted(messages_[next]))
                found = messages_[next];
        return found.has_value();
    });
    return found;
}

std::optional<MqttMessage> MqttProbe::waitFor(const std::string& filter, const std::string& payload,
                                              std::chrono::milliseconds timeout, std::size_t from)
{
    return waitFor(
        filter, [&](const MqttMessage& message) { return message.payload == payload; }, timeout, from);
}

bool MqttProbe::waitForCount(const std::string& filter, std::size_t count, std::chrono::milliseconds timeout,
                             std::size_t from)
{
    std::unique_lock lock(mutex_);
    std::size_t next = from;
    std::size_t seen = 0;
    // `seen` adds up across wake-ups, and more than `count` is enough too. A count of 0 is true at
    // once.
    return changed_.wait_for(lock, timeout, [&] {
        for (; next < messages_.size(); ++next)
            seen += matches(filter, messages_[next].topic) ? 1u : 0u;
        return seen >= count;
    });
}

std::map<std::string, std::string> MqttProbe::retained(const std::string& filter, std::size_t atLeast) const
{
    // A broker on one node sends what it keeps for a subscription before it handles the next message
    // from the same client: the sentinel, published after the subscription was acknowledged, comes
    // after all of it. A cluster node fetches what it keeps from the store the nodes share while the
    // sentinel goes round, so only `atLeast` tells when all of it is there.
    MqttProbe fresh(endpoint_);
    // A topic of its own for each call, so that calls running at the same time do not take each
    // other's sentinel.
    const std::string sentinel = "velkast-probe/sentinel/" + clientId();
    // Subscribed before it is published, or it would not come back. It is not sent as retained, so
    // it leaves nothing on the broker.
    fresh.subscribe(sentinel);
    fresh.subscribe(filter);
    const std::size_t from = fresh.mark();
    fresh.publish(sentinel, "end");
    if (!fresh.waitFor(sentinel, "end", patience, from))
        throw MqttError("the sentinel after the retained messages of " + filter + " did not come back");
    // If `filter` also matches the sentinel, as "#" does, it appears in this list. With atLeast 0
    // it marks the end; otherwise retained messages may still follow, so it is skipped. Live
    // messages are left out, and a topic that comes twice keeps its last payload.
    auto kept = [&] {
        std::map<std::string, std::string> found;
        for (const MqttMessage& message : fresh.messages(filter)) {
            if (message.topic == sentinel) {
                if (atLeast == 0)
                    break;
                continue;
            }
            if (message.retained)
                found[message.topic] = message.payload;
        }
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::map<std::string, std::string> found = kept();
    // With atLeast 3 and two topics found, this waits up to 50 ms for another retained message and
    // collects again. One that arrives between kept() and mark() does not end the wait, but the
    // next kept() finds it. At the deadline the incomplete map is returned without an error, for
    // the test to judge.
    while (found.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
        fresh.waitFor(
            filter, [](const MqttMessage& message) { return message.retained; },
            std::chrono::milliseconds(50), fresh.mark());
        found = kept();
    }
    return found;
}

} // namespace velkast::test
