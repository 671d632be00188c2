// velkast-ctl serve on a site's mosquitto bridged to a control room's (BridgedMosquittos): serve on
// the site's broker, in random radio weather, and a subscriber that stays connected on the control
// room's. Every state the far side is given is held against the unit's history at its arrival.
#include "BridgedMosquittos.h"
#include "CtlProgram.h"
#include "MqttProbe.h"
#include "ServeProcess.h"
#include "SimulatorProcess.h"
#include "WeatherRun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace velkast;
using namespace velkast::test;

namespace {

constexpr auto patience = MqttProbe::patience;

QJsonObject jsonOf(const std::string& payload)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

long long micros(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

std::optional<bool> stateWord(const QJsonValue& value)
{
    if (value == QJsonValue(QStringLiteral("ON")))
        return true;
    if (value == QJsonValue(QStringLiteral("OFF")))
        return false;
    return std::nullopt;
}

// The bridged brokers; the simulator in weather with its history; serve on the site's broker; a
// subscriber on each side, both there before serve starts and connected throughout.
class ServeBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        brokers = std::make_unique<BridgedMosquittos>();
        far = std::make_unique<MqttProbe>(brokers->controlRoom());
        near = std::make_unique<MqttProbe>(brokers->site());
        for (MqttProbe* probe : {far.get(), near.get()}) {
            probe->subscribe("velkast/#");
            probe->subscribe("homeassistant/#");
        }
        link = folder.filePath("radio").toStdString();
        historyFile = folder.filePath("history").toStdString();
        // Refusals, lost and repeated answer-backs, echoes and noise: states known, unknown and
        // known again, none of them the unit's doing without a command.
        sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{
            "--weather", "38", "--weather-rates", "none,refuse=0.1,drop=0.15,repeat=0.1,echo=0.1,noise=0.1",
            "--history", historyFile, link});
        sim->awaitReady(link);
        ctl.settings({});
        serve = std::make_unique<Serve>(ctl, QStringList{"--station", QString::fromStdString(station.id),
                                                         "--port", QString::fromStdString(link), "--broker",
                                                         QString::fromStdString(brokers->site().url()),
                                                         "--timeout", "0.5"});
        ASSERT_TRUE(far->waitFor(station.status(), "online")) << "serve's status never reached the far side";
        ASSERT_TRUE(far->waitFor(station.link(), "online"));
        for (int n = 1; n <= 8; ++n)
            ASSERT_TRUE(far->waitFor(station.output(n), "None")) << n;
    }

    void TearDown() override
    {
        if (!HasFailure())
            return;
        if (serve)
            std::cerr << serve->describe().toStdString() << "\n";
        if (brokers) {
            const std::string log = brokers->log();
            std::cerr << log.substr(log.size() > 16000 ? log.size() - 16000 : 0) << "\n";
        }
    }

    UnitHistory history() const
    {
        std::ifstream in(historyFile);
        std::ostringstream text;
        text << in.rdbuf();
        return UnitHistory(text.str());
    }

    // Every ON or OFF the far side was given, in B/output/N, B/state or a response, held against the
    // unit's history: the unit held it at some moment from the latest set sent before it arrived to
    // its arrival (an ON or OFF that presses twice shows the first press's state while the second is
    // on its way). How many were held.
    int expectFarStatesHeld()
    {
        const UnitHistory unit = history();
        const auto heldBetween = [&unit](int n, bool on, long long from, long long to) {
            if (unit.isOn(n, from) == on)
                return true;
            for (const auto& [at, line] : unit.between(from, to))
                if (unit.isOn(n, at) == on)
                    return true;
            return false;
        };
        int held = 0;
        for (const MqttMessage& message : far->messages(station.root() + "/#")) {
            std::vector<std::pair<int, bool>> said;
            const std::string outputs = station.root() + "/output/";
            if (message.topic.starts_with(outputs) && message.topic.find("/set") == std::string::npos) {
                if (message.payload == "ON" || message.payload == "OFF")
                    said.emplace_back(std::stoi(message.topic.substr(outputs.size())),
                                      message.payload == "ON");
            } else if (message.topic == station.state()) {
                const QJsonObject states = jsonOf(message.payload)[QStringLiteral("outputs")].toObject();
                for (int n = 1; n <= 8; ++n)
                    if (const auto on = stateWord(states[QString::number(n)]))
                        said.emplace_back(n, *on);
            } else if (message.topic == station.response()) {
                const QJsonObject response = jsonOf(message.payload);
                if (const auto on = stateWord(response[QStringLiteral("state")]))
                    said.emplace_back(response[QStringLiteral("output")].toInt(), *on);
            }
            long long from = 0;
            for (const auto sent : setsSent)
                if (sent <= message.arrived)
                    from = micros(sent);
            const long long to = micros(message.arrived);
            for (const auto& [n, on] : said) {
                EXPECT_TRUE(heldBetween(n, on, from, to))
                    << message.topic << " " << message.payload << ": output " << n << " said "
                    << (on ? "ON" : "OFF") << " on the far side, which the unit did not hold from "
                    << double(to - from) / 1000 << " ms before its arrival to then";
                ++held;
            }
        }
        return held;
    }

    QTemporaryDir folder;
    std::unique_ptr<BridgedMosquittos> brokers;
    std::unique_ptr<MqttProbe> far;
    std::unique_ptr<MqttProbe> near;
    std::string link;
    std::string historyFile;
    std::unique_ptr<SimulatorProcess> sim;
    CtlProgram ctl;
    Station station{"hall"};
    std::unique_ptr<Serve> serve;
    std::vector<std::chrono::steady_clock::time_point> setsSent; // when each set was published
};

TEST_F(ServeBridge, FarSideGetsRetainedAndEveryLiveStateAndItsSetsRun)
{
    // A subscriber joining the control room's broker gets the station as retained: online, its eight
    // states unknown, its state and its discovery.
    const auto joined = far->retained(station.root() + "/#", 11);
    EXPECT_EQ(joined.count(station.status()) ? joined.at(station.status()) : "", "online");
    EXPECT_EQ(joined.count(station.link()) ? joined.at(station.link()) : "", "online");
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(joined.count(station.output(n)) ? joined.at(station.output(n)) : "", "None") << n;
    EXPECT_TRUE(joined.count(station.state()));
    const auto discovery = far->retained("homeassistant/+/+/config", 8);
    for (int n = 1; n <= 8; ++n)
        EXPECT_TRUE(discovery.count(station.discovery(n))) << station.discovery(n);

    // Sets published on the far side, one after the other's response there.
    std::mt19937 random(38);
    constexpr int commands = 40;
    static const char* const words[] = {"ON", "OFF", "TOGGLE"};
    int confirmed = 0;
    for (int i = 0; i < commands; ++i) {
        const int n = std::uniform_int_distribution<int>(1, 8)(random);
        const std::string word = words[std::uniform_int_distribution<int>(0, 2)(random)];
        std::string transaction = "t";
        transaction += std::to_string(i);
        const std::size_t from = far->mark();
        setsSent.push_back(std::chrono::steady_clock::now());
        far->publish(station.set(n), R"({"state":")" + word + R"(","transaction":")" + transaction + "\"}");
        const auto response = far->waitFor(
            station.response(),
            [&](const MqttMessage& message) {
                return jsonOf(message.payload)[QStringLiteral("transaction")] ==
                       QJsonValue(QString::fromStdString(transaction));
            },
            patience, from);
        ASSERT_TRUE(response) << "no response on the far side to " << word << " on " << station.set(n);
        const QJsonObject answer = jsonOf(response->payload);
        EXPECT_EQ(answer[QStringLiteral("output")], QJsonValue(n));
        if (!answer[QStringLiteral("confirmed")].toBool())
            continue;
        ++confirmed;
        // A confirmed state came live before its response: the latest B/output/N there says it.
        std::optional<std::string> latest;
        for (const MqttMessage& state : far->messages(station.output(n)))
            if (state.arrived <= response->arrived)
                latest = state.payload;
        EXPECT_EQ(latest.value_or("nothing"), answer[QStringLiteral("state")].toString().toStdString())
            << "command " << i << ": " << response->payload;
    }
    EXPECT_GT(confirmed, commands / 3) << "the weather left too few confirmed to show anything";

    // Live, the far side got what the site's own subscriber got: every state, in the same order.
    const auto sequence = [this](const MqttProbe& probe) {
        std::vector<std::string> said;
        for (const MqttMessage& message : probe.messages(station.root() + "/output/+"))
            said.push_back(message.topic + " " + message.payload);
        for (const MqttMessage& message : probe.messages(station.state()))
            said.push_back(message.payload);
        return said;
    };
    EXPECT_EQ(sequence(*far), sequence(*near));
    EXPECT_EQ(far->messages(station.response()).size(), std::size_t(commands)) << "one response each";
    EXPECT_GT(expectFarStatesHeld(), confirmed);

    // And what the control room keeps is what the site keeps.
    EXPECT_EQ(far->retained(station.root() + "/output/+", 8),
              near->retained(station.root() + "/output/+", 8));
}

TEST_F(ServeBridge, KilledServesWillReachesTheFarSide)
{
    const std::size_t from = far->mark();
    serve->signal(SIGKILL);
    EXPECT_TRUE(far->waitFor(station.status(), "offline", patience, from));
    const auto kept = far->retained(station.status(), 1);
    EXPECT_EQ(kept, (std::map<std::string, std::string>{{station.status(), "offline"}}));
}

} // namespace
