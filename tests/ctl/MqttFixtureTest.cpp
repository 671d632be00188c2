// The MQTT fixture of serve's tests, where a fault of its own would pass a wrong serve: TLS that takes
// any CA, a password that is not asked for, a restarted broker that kept what it had, a gate that
// does not cut.
#include "MosquittoBroker.h"
#include "MqttProbe.h"
#include "TcpGate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace velkast::test;

namespace {

TEST(MqttFixture, TlsConnectsWithItsOwnCaOnly)
{
    MosquittoBroker broker({.tls = true});
    MqttEndpoint endpoint = MqttEndpoint::of(broker);
    EXPECT_EQ(MqttProbe::whyNoConnection(endpoint), "");
    endpoint.caFile = broker.otherCaFile();
    EXPECT_NE(MqttProbe::whyNoConnection(endpoint), "");
}

TEST(MqttFixture, CredentialsAreRequired)
{
    MosquittoBroker broker({.credentials = true});
    MqttEndpoint endpoint = MqttEndpoint::of(broker);
    EXPECT_EQ(MqttProbe::whyNoConnection(endpoint), "");
    endpoint.password = "guess";
    EXPECT_NE(MqttProbe::whyNoConnection(endpoint), "");
    endpoint.username.clear();
    EXPECT_NE(MqttProbe::whyNoConnection(endpoint), "");
}

TEST(MqttFixture, RestartsOnTheSamePortHavingKeptNothing)
{
    MosquittoBroker broker;
    const int port = broker.port();
    {
        MqttProbe probe(broker);
        probe.publish("t/kept", "1", true);
        probe.publish("t/live", "2");
        EXPECT_EQ(probe.retained("t/#"), (std::map<std::string, std::string>{{"t/kept", "1"}}));
    }
    broker.stop();
    EXPECT_NE(MqttProbe::whyNoConnection(MqttEndpoint::of(broker)), "");
    broker.start();
    EXPECT_EQ(broker.port(), port);
    MqttProbe probe(broker);
    EXPECT_TRUE(probe.retained("t/#").empty());
}

TEST(MqttFixture, GateCutsAndHoldsBackConnections)
{
    MosquittoBroker broker;
    TcpGate gate(broker.port());
    MqttEndpoint through = MqttEndpoint::of(broker);
    through.port = gate.port();
    MqttProbe probe(through);
    gate.cut();
    EXPECT_TRUE(probe.waitForConnection(false));
    EXPECT_NE(MqttProbe::whyNoConnection(through), "");
    gate.open();
    EXPECT_TRUE(probe.waitForConnection(true));
    EXPECT_EQ(MqttProbe::whyNoConnection(through), "");
}

} // namespace
