// velkast-ctl serve on a two-node broker cluster: aedes nodes sharing one redis, the stations'
// serves on node A, and Home Assistant as it subscribes (wildcard filters only) on node B. Whatever
// node B gives is checked against what each simulated unit really holds.
#include "AedesCluster.h"
#include "CtlProgram.h"
#include "MqttProbe.h"
#include "OutputCommand.h"
#include "ServeProcess.h"
#include "Simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>

using namespace velkast;
using namespace velkast::test;

namespace {

constexpr int nodeA = 0;
constexpr int nodeB = 1;
constexpr auto patience = MqttProbe::patience;

// What Home Assistant subscribes to: nothing but wildcard filters.
const std::vector<std::string> homeAssistantFilters{"velkast/+/output/+", "homeassistant/switch/+/config",
                                                    "velkast/#"};

QJsonObject jsonOf(const std::string& payload)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

bool any(const MqttMessage&)
{
    return true;
}

// The cluster checked on its own: a fault here would pass a wrong serve.
TEST(AedesClusterFixture, RetainedAndLiveMessagesCrossNodesAndNothingOutlivesIt)
{
    if (const std::string why = AedesCluster::whyUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    std::vector<pid_t> pids;
    std::string folder;
    {
        AedesCluster cluster;
        ASSERT_NE(cluster.port(nodeA), cluster.port(nodeB));
        MqttProbe a(MqttEndpoint::of(cluster, nodeA));
        MqttProbe b(MqttEndpoint::of(cluster, nodeB));
        b.subscribe("fixture/+/live");
        a.publish("fixture/1/kept", "retained", true);
        a.publish("fixture/1/live", "live");
        EXPECT_TRUE(b.waitFor("fixture/1/live", "live"));
        EXPECT_EQ(b.retained("fixture/+/kept", 1),
                  (std::map<std::string, std::string>{{"fixture/1/kept", "retained"}}));
        EXPECT_EQ(cluster.howItEnded(), "");
        pids = {cluster.redisPid(), cluster.pid(nodeA), cluster.pid(nodeB)};
        folder = cluster.folder();
    }
    for (const pid_t pid : pids)
        EXPECT_EQ(::kill(pid, 0), -1) << "process " << pid << " outlived the cluster";
    EXPECT_FALSE(std::filesystem::exists(folder));
}

class ServeCluster : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = AedesCluster::whyUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        cluster = std::make_unique<AedesCluster>();
        home = std::make_unique<MqttProbe>(endpoint(nodeB));
        for (const std::string& filter : homeAssistantFilters)
            home->subscribe(filter);
    }

    void TearDown() override
    {
        if (!HasFailure())
            return;
        for (const auto& serve : serves)
            std::cerr << serve->describe().toStdString() << "\n";
        if (cluster) {
            if (const std::string ended = cluster->howItEnded(); !ended.empty())
                std::cerr << "no longer running:\n" << ended;
            const std::string log = cluster->log();
            std::cerr << "--- the end of the cluster's logs ---\n"
                      << log.substr(log.size() > 12000 ? log.size() - 12000 : 0) << "\n";
        }
    }

    MqttEndpoint endpoint(int node) const { return MqttEndpoint::of(*cluster, node); }

    // Stations s1, s2, ... each with its own simulated module, their serves connected to node A;
    // returns once node B has shown each online with its eight states and discovery, and node A has
    // its subscription to the set topics.
    void startFleet(int count)
    {
        std::map<int, QString> devices;
        for (int s = 0; s < count; ++s) {
            sims.push_back(std::make_unique<Simulator>());
            devices[s + 1] = sims.back()->link();
            stations.push_back(Station{std::string("s").append(std::to_string(s + 1))});
        }
        ctl.settings(devices);
        const std::size_t logFrom = cluster->logMark(nodeA);
        for (int s = 0; s < count; ++s)
            serves.push_back(std::make_unique<Serve>(
                ctl, QStringList{"--station", QString::fromStdString(stations[std::size_t(s)].id), "--port",
                                 QStringLiteral("COM%1").arg(s + 1), "--broker",
                                 QString::fromStdString(cluster->url(nodeA))}));
        for (const Station& station : stations) {
            SCOPED_TRACE(station.id);
            ASSERT_TRUE(home->waitFor(station.status(), "online"));
            ASSERT_TRUE(home->waitFor(station.link(), "online"));
            ASSERT_TRUE(home->waitFor(station.state(), any));
            for (int n = 1; n <= 8; ++n) {
                ASSERT_TRUE(home->waitFor(station.output(n), any)) << n;
                ASSERT_TRUE(home->waitFor(station.discovery(n), any)) << n;
            }
            ASSERT_TRUE(cluster->waitForSubscription(nodeA, station.set(1), logFrom, patience));
        }
    }

    // Published on node B; the response that node B gives back.
    QJsonObject command(const Station& station, int n, const std::string& payload,
                        const std::function<bool(const QJsonObject&)>& ours)
    {
        const std::size_t from = home->mark();
        home->publish(station.set(n), payload);
        const auto response = home->waitFor(
            station.response(), [&](const MqttMessage& message) { return ours(jsonOf(message.payload)); },
            patience, from);
        if (!response) {
            ADD_FAILURE() << "no response on node B to '" << payload << "' on " << station.set(n);
            return {};
        }
        return jsonOf(response->payload);
    }

    // What serve should have told of output n, given what the unit holds: its state once a command
    // confirmed it, else unknown.
    static std::string expectedState(int unit, int n, bool known)
    {
        return !known ? "None" : ((unit >> (n - 1)) & 1) ? "ON" : "OFF";
    }

    std::unique_ptr<AedesCluster> cluster;
    std::unique_ptr<MqttProbe> home;
    CtlProgram ctl;
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<Station> stations;
    std::vector<std::unique_ptr<Serve>> serves;
};

TEST_F(ServeCluster, FleetOnNodeAIsSeenOnNodeBAsEachUnitHoldsIt)
{
    constexpr int count = 3;
    ASSERT_NO_FATAL_FAILURE(startFleet(count));

    // A subscriber joining node B gets every station's states as retained, all unknown, and its
    // discovery.
    const auto atStart = home->retained("velkast/+/output/+", 8 * count);
    ASSERT_EQ(atStart.size(), std::size_t(8 * count));
    for (const Station& station : stations)
        for (int n = 1; n <= 8; ++n)
            EXPECT_EQ(atStart.at(station.output(n)), "None") << station.output(n);
    const auto discovery = home->retained("homeassistant/switch/+/config", 8 * count);
    ASSERT_EQ(discovery.size(), std::size_t(8 * count));
    for (const Station& station : stations)
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(station.discovery(n));
            const QJsonObject config = jsonOf(discovery.at(station.discovery(n)));
            EXPECT_EQ(config["command_topic"].toString().toStdString(), station.set(n));
            EXPECT_EQ(config["state_topic"].toString().toStdString(), station.output(n));
        }

    // Each station's commands, published on node B: ON on one output, TOGGLE on another. Each runs
    // once: one press on the line, one response on node B.
    for (int s = 0; s < count; ++s) {
        const Station& station = stations[std::size_t(s)];
        SCOPED_TRACE(station.id);
        const int on = s + 1;
        const int toggled = s + 4;
        QJsonObject response =
            command(station, on, "ON", [&](const QJsonObject& r) { return r["output"] == QJsonValue(on); });
        EXPECT_EQ(response["state"], QJsonValue("ON"));
        EXPECT_EQ(response["presses"], QJsonValue(1));

        response = command(station, toggled, R"({"state":"TOGGLE","transaction":"t"})",
                           [](const QJsonObject& r) { return r["transaction"] == QJsonValue("t"); });
        EXPECT_EQ(response["output"], QJsonValue(toggled));
        EXPECT_EQ(response["state"], QJsonValue("ON"));
        EXPECT_EQ(response["presses"], QJsonValue(1));

        EXPECT_EQ(sims[std::size_t(s)]->outputs(), (1 << (on - 1)) | (1 << (toggled - 1)));
        EXPECT_EQ(sims[std::size_t(s)]->received(),
                  (QStringList{QString::fromStdString(protocol::commandText(on)),
                               QString::fromStdString(protocol::commandText(toggled))}));
        EXPECT_EQ(home->messages(station.response()).size(), 2u) << "one response to each command";
    }

    // A subscriber joining node B late: every state as the unit holds it, unknown where no command
    // confirmed it; and each station online. Not the live messages: aedes drops a retained message to
    // a subscriber when a later message from the same node overtook it while it was being stored.
    auto allConfirmed = [&](const std::map<std::string, std::string>& kept) {
        for (int s = 0; s < count; ++s) {
            const Station& station = stations[std::size_t(s)];
            for (const int n : {s + 1, s + 4})
                if (!kept.count(station.output(n)) || kept.at(station.output(n)) == "None")
                    return false;
        }
        return true;
    };
    auto late = home->retained("velkast/#", count * (8 + 3));
    for (const auto deadline = std::chrono::steady_clock::now() + patience;
         !allConfirmed(late) && std::chrono::steady_clock::now() < deadline;)
        late = home->retained("velkast/#", count * (8 + 3));
    for (int s = 0; s < count; ++s) {
        const Station& station = stations[std::size_t(s)];
        SCOPED_TRACE(station.id);
        const int unit = sims[std::size_t(s)]->outputs();
        const QJsonObject state = jsonOf(late.count(station.state()) ? late.at(station.state()) : "");
        for (int n = 1; n <= 8; ++n) {
            const std::string expected = expectedState(unit, n, n == s + 1 || n == s + 4);
            EXPECT_EQ(late.count(station.output(n)) ? late.at(station.output(n)) : "", expected) << n;
            EXPECT_EQ(state["outputs"][QString::number(n)],
                      expected == "None" ? QJsonValue() : QJsonValue(QString::fromStdString(expected)))
                << n;
        }
        EXPECT_EQ(late.count(station.status()) ? late.at(station.status()) : "", "online");
        EXPECT_EQ(late.count(station.link()) ? late.at(station.link()) : "", "online");
    }
    EXPECT_EQ(home->retained("velkast/+/output/+", 8 * count).size(), std::size_t(8 * count));
}

TEST_F(ServeCluster, KilledServeOnNodeALeavesItsWillOnNodeB)
{
    ASSERT_NO_FATAL_FAILURE(startFleet(2));
    const std::size_t from = home->mark();
    serves[0]->signal(SIGKILL);
    EXPECT_TRUE(home->waitFor(stations[0].status(), "offline", patience, from));
    // Only the killed station's: the other stays online, for a subscriber joining node B late too.
    const auto kept = home->retained("velkast/+/status", 2);
    EXPECT_EQ(kept, (std::map<std::string, std::string>{{stations[0].status(), "offline"},
                                                        {stations[1].status(), "online"}}));
    EXPECT_TRUE(home->messages(stations[1].status(), from).empty());
}

} // namespace
