#include "BridgedMosquittos.h"

namespace velkast::test {

const char* const BridgedMosquittos::bridgeTopics = "topic velkast/+/+ out 1\n"
                                                    "topic velkast/+/output/+ out 1\n"
                                                    "topic homeassistant/+/+/config out 1\n"
                                                    "topic velkast/+/output/+/set in 1\n"
                                                    "topic homeassistant/status in 1\n";

MosquittoBroker::Options BridgedMosquittos::siteOptions(int controlRoomPort)
{
    MosquittoBroker::Options options;
    // A session the control room keeps (cleansession false): what serve publishes while the bridge
    // is down is queued at QoS 1 and delivered when it is up again, in order. The control room knows
    // it as a bridge (try_private), and a lost bridge comes back within a second.
    options.extraConfiguration = "connection control-room\n"
                                 "address 127.0.0.1:" +
                                 std::to_string(controlRoomPort) +
                                 "\n"
                                 "remote_clientid " +
                                 bridgeClient +
                                 "\n"
                                 "bridge_protocol_version mqttv311\n"
                                 "try_private true\n"
                                 "cleansession false\n"
                                 "restart_timeout 1\n"
                                 "notifications false\n" +
                                 std::string(bridgeTopics);
    return options;
}

BridgedMosquittos::BridgedMosquittos() : site_(siteOptions(controlRoom_.port()))
{
    for (const char* incoming : {"velkast/any/output/1/set", "homeassistant/status"})
        if (!controlRoom_.waitForSubscription(incoming, 0))
            throw MosquittoError(std::string("the bridge did not subscribe to ") + incoming +
                                 " on the control room's broker\n" + log());
}

std::string BridgedMosquittos::log() const
{
    return "--- the site's broker ---\n" + site_.log() + "--- the control room's broker ---\n" +
           controlRoom_.log();
}

} // namespace velkast::test
