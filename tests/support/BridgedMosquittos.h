#pragma once

// Two real MQTT brokers for tests, as a site beyond one broker uses them: Debian's mosquitto as the
// site's broker, bridged to another mosquitto as the control room's, each on a free port of
// 127.0.0.1 in a folder of its own. The site's broker opens the bridge; which topics cross it, and
// which way, is bridgeTopics. Plain C++ and POSIX (Linux).

#include "MosquittoBroker.h"

#include <chrono>
#include <string>

namespace velkast::test {

class BridgedMosquittos {
public:
    // The bridge's topic lines (mosquitto's "topic PATTERN DIRECTION QOS") for serve's default topics:
    // what serve publishes goes out to the control room, commands and Home Assistant's birth come in,
    // all at QoS 1. No pattern of one direction matches a topic of the other, so nothing crosses back.
    static const char* const bridgeTopics;
    // The bridge's client identifier on the control room's broker.
    static constexpr const char* bridgeClient = "velkast-site-bridge";

    // Starts the control room's broker, then the site's with its bridge, and returns once the bridge
    // is up both ways: the control room holds its subscription to what comes in. Throws
    // MosquittoError when either broker or the bridge does not come up.
    BridgedMosquittos();
    BridgedMosquittos(const BridgedMosquittos&) = delete;
    BridgedMosquittos& operator=(const BridgedMosquittos&) = delete;

    MosquittoBroker& site() { return site_; }
    MosquittoBroker& controlRoom() { return controlRoom_; }
    // Both brokers' logs, for a failure's report.
    std::string log() const;

private:
    // The site's broker with its bridge to the control room's, on that port.
    static MosquittoBroker::Options siteOptions(int controlRoomPort);

    MosquittoBroker controlRoom_;
    MosquittoBroker site_;
};

} // namespace velkast::test
