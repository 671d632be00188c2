// serve, press and set in random radio weather (velkast-sim --weather, every kind of it at once, or one
// kind often): every state any of them says, on MQTT or on Modbus TCP, is held against the unit's own
// history at the moment it is said. A failure
// prints its seed and the timeline around it; `velkast-sim --weather SEED` replays the radio's side.
#include "CtlProgram.h"
#include "SimulatorProcess.h"
#include "WeatherRun.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

using namespace velkast;
using namespace std::chrono_literals;

namespace {

long long nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every kind of weather, each often enough to meet the others in a short run.
constexpr const char* allWeather = "refuse=0.05,miss=0.05,drop=0.08,late=0.08,repeat=0.1,echo=0.1,"
                                   "other-output=0.1,wrong-mask=0.1,noise=0.1,overlong=0.05,gone=0.01";

class ServeInWeather : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ServeInWeather, PublishesOnlyStatesTheUnitHeld)
{
    test::WeatherRunOptions options;
    options.seed = GetParam();
    options.rates = allWeather;
    options.commands = 40;
    const test::WeatherRunResult run = test::runServeInWeather(options);
    ASSERT_EQ(run.trouble, "");
    EXPECT_EQ(run.tally.wrong, 0) << (run.wrongs.empty() ? std::string() : run.wrongs.front());
    EXPECT_EQ(run.tally.commands, options.commands);
    // Not vacuous: commands are confirmed in this weather too (about half of them, as many of the
    // commands come within the 10 s a late answer-back may take after one left unanswered).
    EXPECT_GE(run.tally.confirmed, 5);
    EXPECT_GT(run.tally.said, run.tally.confirmed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ServeInWeather, ::testing::Values(11u, 12u, 13u),
                         [](const auto& c) { return "Seed" + std::to_string(c.param); });

// One weather component of the radio, often, or all of them.
struct Component {
    const char* name;
    const char* rates;
};

void PrintTo(const Component& component, std::ostream* out)
{
    *out << component.name << " (" << component.rates << ")";
}

// The same station on MQTT and on Modbus TCP at once, one queue for both: every state a Modbus reply
// gives (coils read, registers 0-1, a write answered normally) is one the unit held, all at once, at a
// moment between the request and its reply; every state published is held as above.
class BothFacesInWeather : public ::testing::TestWithParam<Component> {};

TEST_P(BothFacesInWeather, GiveOnlyStatesTheUnitHeld)
{
    test::WeatherRunOptions options;
    options.seed = 31;
    options.rates = GetParam().rates;
    options.commands = 30;
    options.longest = 20s;
    options.modbus = true;
    const test::WeatherRunResult run = test::runServeInWeather(options);
    const test::ModbusTally& modbus = run.tally.modbus;
    std::printf("%-13s modbus: %d replies (%d exceptions), %d checked, %d states, %d wrong, %d torn; "
                "%d writes confirmed, %d coil reads; mqtt: %d commands, %d states, %d wrong; %.1f s\n",
                GetParam().name, modbus.replies, modbus.exceptions, modbus.checked, modbus.states,
                modbus.wrong, modbus.torn, modbus.confirmedWrites, modbus.coilReads, run.tally.commands,
                run.tally.said, run.tally.wrong, run.tally.seconds);
    ASSERT_EQ(run.trouble, "");
    EXPECT_EQ(modbus.wrong, 0) << (run.modbusWrongs.empty() ? std::string() : run.modbusWrongs.front());
    EXPECT_EQ(modbus.torn, 0) << (run.modbusWrongs.empty() ? std::string() : run.modbusWrongs.front());
    EXPECT_EQ(run.tally.wrong, 0) << (run.wrongs.empty() ? std::string() : run.wrongs.front());
    // Not vacuous: writes are confirmed and coil reads succeed in this weather too (in all of it at
    // once, 4 to 8 writes and some 80 reads).
    EXPECT_GE(modbus.confirmedWrites, 2);
    EXPECT_GE(modbus.coilReads, 5);
    EXPECT_GT(modbus.states, modbus.checked);
}

INSTANTIATE_TEST_SUITE_P(
    Components, BothFacesInWeather,
    ::testing::Values(Component{"Refuse", "none,refuse=0.3"}, Component{"Miss", "none,miss=0.1"},
                      Component{"Drop", "none,drop=0.15"}, Component{"Late", "none,late=0.1"},
                      Component{"Repeat", "none,repeat=0.5"}, Component{"Echo", "none,echo=0.5"},
                      Component{"OtherOutput", "none,other-output=0.15"},
                      Component{"WrongMask", "none,wrong-mask=0.15"}, Component{"Noise", "none,noise=0.5"},
                      Component{"Overlong", "none,overlong=0.3"}, Component{"Gone", "none,gone=0.05"},
                      Component{"All", allWeather}),
    [](const auto& c) { return std::string(c.param.name); });

class CtlInWeather : public ::testing::TestWithParam<std::uint32_t> {};

// One call after another, as a script makes them; after a call that did not confirm, the radio's
// lateness is left to pass first (see what the protocol cannot tell between calls).
TEST_P(CtlInWeather, ReportsOnlyStatesTheUnitHeld)
{
    const std::uint32_t seed = GetParam();
    QTemporaryDir folder;
    const std::string link = folder.filePath("radio").toStdString();
    const std::string history = folder.filePath("history").toStdString();
    test::SimulatorProcess sim({"--weather", std::to_string(seed), "--history", history, link});
    sim.awaitReady(link);
    test::CtlProgram ctl;
    ctl.settings({});

    struct Report {
        long long at;
        int output;
        bool on;
        QString call;
    };
    std::vector<Report> reports;
    std::mt19937 random(seed);
    int confirmed = 0;
    for (int call = 0; call < 14; ++call) {
        QStringList arguments{"--port", QString::fromStdString(link), "--json", "--timeout", "0.5"};
        const int n = std::uniform_int_distribution<int>(1, 8)(random);
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
        case 0:
            arguments << "press" << QString::number(n);
            break;
        case 1:
            arguments << "press" << QString::number(n) << QString::number(n);
            break;
        default:
            arguments << "set" << QStringLiteral("%1=%2").arg(n).arg(random() % 2 ? "on" : "off");
        }
        const test::Outcome outcome = ctl.run(arguments);
        const long long at = nowMicros();
        bool all = outcome.status == 0;
        if (outcome.status != 69 && outcome.status != 74) {
            // Each press's state is what it came to then; the last one for an output is what holds
            // when the call ends.
            std::map<int, QJsonValue> last;
            for (const QJsonValue& output : outcome.json()["outputs"].toArray())
                last[output["output"].toInt()] = output["state"];
            for (const auto& [output, state] : last) {
                if (state.isString()) {
                    reports.push_back({at, output, state == QJsonValue("on"), arguments.join(u' ')});
                    ++confirmed;
                }
            }
        }
        if (!all)
            std::this_thread::sleep_for(3500ms);
    }
    sim.stop(SIGTERM);
    std::ifstream in(history);
    std::ostringstream text;
    text << in.rdbuf();
    const test::UnitHistory unit(text.str());
    for (const Report& report : reports) {
        EXPECT_EQ(report.on, unit.isOn(report.output, report.at))
            << "seed " << seed << ": " << report.call.toStdString() << " said output " << report.output
            << " is " << (report.on ? "on" : "off");
    }
    EXPECT_GT(confirmed, 3);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CtlInWeather, ::testing::Values(21u, 22u),
                         [](const auto& c) { return "Seed" + std::to_string(c.param); });

} // namespace
