// velkast-ctl serve end to end: a copy of the program with its Velkast.ini, a real mosquitto on a free
// port of 127.0.0.1, the simulated radio module on a pseudo-terminal, and the test's own MQTT client on
// the broker. What the unit really holds comes from the simulator's state file.
#include "AnswerBackLine.h"
#include "CtlProgram.h"
#include "DeviceClaim.h"
#include "EventLoop.h"
#include "MosquittoBroker.h"
#include "MqttProbe.h"
#include "OutputCommand.h"
#include "ScriptedModule.h"
#include "SerialTestSupport.h"
#include "ServeProcess.h"
#include "Simulator.h"
#include "TcpGate.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace velkast;
using namespace std::chrono_literals;

namespace {

using test::CtlProgram;
using test::MosquittoBroker;
using test::MqttMessage;
using test::MqttProbe;
using test::Serve;
using test::Station;

constexpr auto patience = MqttProbe::patience;

QJsonObject jsonOf(const std::string& payload)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

std::string commandLine(int output)
{
    return protocol::commandText(output);
}

QStringList commandLines(int output, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QString::fromStdString(commandLine(output));
    return lines;
}

// What a response should say.
struct Answer {
    int output;
    const char* wanted; // nullptr: not checked
    const char* state;  // nullptr: null
    int presses;        // -1: not checked
    const char* reason = nullptr;
    int exitStatus = 0;
};

void expectResponse(const QJsonObject& response, const Answer& answer)
{
    SCOPED_TRACE(QJsonDocument(response).toJson(QJsonDocument::Compact).toStdString());
    EXPECT_EQ(response["output"].toInt(), answer.output);
    if (answer.wanted) {
        EXPECT_EQ(response["wanted"], QJsonValue(answer.wanted));
    }
    EXPECT_EQ(response["state"], answer.state ? QJsonValue(answer.state) : QJsonValue());
    EXPECT_EQ(response["confirmed"], QJsonValue(answer.state != nullptr));
    if (answer.presses >= 0) {
        EXPECT_EQ(response["presses"], QJsonValue(answer.presses));
    }
    // Done as asked: no reason, or an empty one.
    EXPECT_EQ(response["reason"].toString(), answer.reason ? answer.reason : "");
    EXPECT_EQ(response["exit_status"], QJsonValue(answer.exitStatus));
}

// A station's state message holds each output's state as "ON", "OFF" or null.
QJsonValue stateIn(const QJsonObject& state, int n)
{
    return state["outputs"].toObject()[QString::number(n)];
}

class ServeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& serve : serves_) {
            if (!serve->endedByTheTest()) {
                EXPECT_TRUE(serve->running()) << "serve ended by itself\n" << serve->describe().toStdString();
            }
        }
        if (HasFailure()) {
            for (const auto& serve : serves_)
                std::cerr << serve->describe().toStdString() << "\n";
            if (broker) {
                if (const std::string ended = broker->howItEnded(); !ended.empty())
                    std::cerr << "mosquitto is no longer running: " << ended << "\n";
                const std::string log = broker->log();
                std::cerr << "--- the end of mosquitto's log ---\n"
                          << log.substr(log.size() > 12000 ? log.size() - 12000 : 0) << "\n";
            }
        }
    }

    void startBroker(MosquittoBroker::Options options = {})
    {
        broker = std::make_unique<MosquittoBroker>(options);
    }

    // The probe subscribes to everything before serve starts, so it sees every message as it comes.
    void startProbe()
    {
        probe = std::make_unique<MqttProbe>(*broker);
        probe->subscribe("#");
    }

    void startSimulator(const QStringList& options = {}, const QByteArray& sections = {})
    {
        sim = std::make_unique<test::Simulator>(options);
        ctl.settings({{3, sim->link()}}, {}, sections);
    }

    // serve for the station on COM3 and the broker.
    Serve& startServe(const QStringList& more = {}, std::optional<QString> brokerUrl = std::nullopt,
                      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        const QStringList arguments{"--station", QString::fromStdString(station.id),
                                    "--port",    "COM3",
                                    "--broker",  brokerUrl.value_or(QString::fromStdString(broker->url()))};
        return startServeWith(arguments + more, environment);
    }
    Serve& startServeWith(const QStringList& arguments,
                          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        serves_.push_back(std::make_unique<Serve>(ctl, arguments, environment));
        return *serves_.back();
    }

    // Online and taking commands: status, link, the eight states and the station's state published,
    // the discovery too unless left out, and the broker has its subscription to the set topics.
    ::testing::AssertionResult awaitStartup(std::size_t from = 0, std::size_t logFrom = 0,
                                            bool discovery = true, std::chrono::milliseconds wait = patience)
    {
        if (!probe->waitFor(station.status(), "online", wait, from))
            return ::testing::AssertionFailure() << "no status online";
        if (!probe->waitFor(station.link(), "online", patience, from))
            return ::testing::AssertionFailure() << "no link online";
        for (int n = 1; n <= 8; ++n)
            if (!probe->waitFor(
                    station.output(n), [](const MqttMessage&) { return true; }, patience, from))
                return ::testing::AssertionFailure() << "no state of output " << n;
        if (!probe->waitFor(
                station.state(), [](const MqttMessage&) { return true; }, patience, from))
            return ::testing::AssertionFailure() << "no state message";
        if (discovery && !probe->waitForCount(station.prefix + "/switch/#", 8, patience, from))
            return ::testing::AssertionFailure() << "not all eight discovery messages";
        if (!broker->waitForSubscription(station.set(1), logFrom))
            return ::testing::AssertionFailure() << "no subscription to the set topics";
        return ::testing::AssertionSuccess();
    }

    // Publishes a set message and returns the response that follows it: the one that gives back the
    // transaction, when one is given (after a reconnection the broker may get an earlier response
    // again: QoS 1 is at least once).
    QJsonObject command(const std::string& topic, const std::string& payload,
                        const std::optional<QString>& transaction = std::nullopt)
    {
        const std::size_t from = probe->mark();
        probe->publish(topic, payload);
        const auto response = probe->waitFor(
            station.response(),
            [&](const MqttMessage& message) {
                return !transaction || jsonOf(message.payload)["transaction"] == QJsonValue(*transaction);
            },
            patience, from);
        if (!response) {
            ADD_FAILURE() << "no response to '" << payload << "' on " << topic;
            return {};
        }
        return jsonOf(response->payload);
    }
    // TOGGLE with a transaction of its own.
    QJsonObject toggle(int n, const QString& transaction)
    {
        return command(station.set(n),
                       R"({"state":"TOGGLE","transaction":")" + transaction.toStdString() + "\"}",
                       transaction);
    }
    QJsonObject command(int n, const std::string& payload) { return command(station.set(n), payload); }

    std::string retained(const std::string& topic) const
    {
        const auto kept = probe->retained(topic);
        const auto found = kept.find(topic);
        return found == kept.end() ? std::string() : found->second;
    }

    // What a new subscriber gets on `topic` once it is as expected: at once, or after serve has
    // published it anew since `from` (a wrong value is waited for as long as patience allows).
    std::string settled(const std::string& topic, const std::function<bool(const std::string&)>& expected,
                        std::size_t from)
    {
        std::string now = retained(topic);
        if (expected(now))
            return now;
        probe->waitFor(
            topic, [&](const MqttMessage& message) { return expected(message.payload); }, patience, from);
        return retained(topic);
    }
    std::string settled(const std::string& topic, const std::string& expected, std::size_t from)
    {
        return settled(
            topic, [&](const std::string& payload) { return payload == expected; }, from);
    }

    Station station;
    CtlProgram ctl;
    std::unique_ptr<MosquittoBroker> broker;
    std::unique_ptr<test::Simulator> sim;
    std::unique_ptr<MqttProbe> probe;

private:
    std::vector<std::unique_ptr<Serve>> serves_;
};

// ---- discovery, status and the states at start ----------------------------------------------------

struct DiscoveryCase {
    const char* name;
    QStringList arguments;
    const char* base;
    const char* prefix;
    bool discovery;
};

void PrintTo(const DiscoveryCase& c, std::ostream* out)
{
    *out << c.name;
}

const DiscoveryCase discoveryCases[] = {
    {"Default", {}, "velkast", "homeassistant", true},
    {"OtherBaseAndPrefix", {"--base-topic", "plant", "--discovery-prefix", "ha"}, "plant", "ha", true},
    {"NoDiscovery", {"--no-discovery"}, "velkast", "homeassistant", false},
};

class ServeStart : public ServeTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(ServeStart, OnlineWithEveryStateUnknownAndAnnouncedToHomeAssistant)
{
    const DiscoveryCase& c = GetParam();
    station.base = c.base;
    station.prefix = c.prefix;
    startBroker();
    startProbe();
    startSimulator();
    startServe(c.arguments);
    ASSERT_TRUE(awaitStartup(0, 0, c.discovery));

    // What a new subscriber gets: online, every state unknown, and no answer or log line kept.
    std::map<std::string, std::string> expected{{station.status(), "online"}, {station.link(), "online"}};
    for (int n = 1; n <= 8; ++n)
        expected[station.output(n)] = "None";
    auto kept = probe->retained(station.root() + "/#");
    const QJsonObject state = jsonOf(kept[station.state()]);
    kept.erase(station.state());
    EXPECT_EQ(kept, expected);
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(stateIn(state, n), QJsonValue()) << n;
    EXPECT_EQ(state["link"], QJsonValue("online"));
    EXPECT_EQ(state["last_answer_back"], QJsonValue());

    const auto discovery = probe->retained(station.prefix + "/#");
    if (!c.discovery) {
        EXPECT_TRUE(discovery.empty());
    } else {
        ASSERT_EQ(discovery.size(), 11u);
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(n);
            ASSERT_EQ(discovery.count(station.discovery(n)), 1u);
            const QJsonObject config = jsonOf(discovery.at(station.discovery(n)));
            EXPECT_EQ(config["unique_id"].toString().toStdString(),
                      station.deviceId() + "_" + std::to_string(n));
            EXPECT_EQ(config["name"], QJsonValue(QStringLiteral("Output %1").arg(n)));
            EXPECT_EQ(config["qos"], QJsonValue(1));
            EXPECT_EQ(config["device_class"], QJsonValue("switch"));
            EXPECT_FALSE(config["device"]["model"].toString().isEmpty());
            EXPECT_FALSE(config["origin"]["name"].toString().isEmpty());
            EXPECT_EQ(config["command_topic"].toString().toStdString(), station.set(n));
            EXPECT_EQ(config["state_topic"].toString().toStdString(), station.output(n));
            EXPECT_EQ(config["payload_on"], QJsonValue("ON"));
            EXPECT_EQ(config["payload_off"], QJsonValue("OFF"));
            EXPECT_EQ(config["optimistic"], QJsonValue(false));
            std::set<std::string> availability;
            for (const QJsonValue& entry : config["availability"].toArray())
                availability.insert(entry["topic"].toString().toStdString());
            EXPECT_EQ(availability, (std::set<std::string>{station.status(), station.link()}));
            EXPECT_EQ(config["availability_mode"], QJsonValue("all"));
            EXPECT_EQ(config["device"]["identifiers"],
                      QJsonValue(QJsonArray{QString::fromStdString(station.deviceId())}));
        }
        // The diagnostic entities, available while serve runs whatever the link does.
        const struct {
            const char* component;
            const char* object;
            std::string stateTopic;
        } diagnostics[] = {
            {"binary_sensor", "link", station.link()},
            {"sensor", "last_answer_back", station.state()},
            {"sensor", "last_command", station.response()},
        };
        for (const auto& d : diagnostics) {
            SCOPED_TRACE(d.object);
            ASSERT_EQ(discovery.count(station.discovery(d.component, d.object)), 1u);
            const QJsonObject config = jsonOf(discovery.at(station.discovery(d.component, d.object)));
            EXPECT_EQ(config["entity_category"], QJsonValue("diagnostic"));
            EXPECT_EQ(config["state_topic"].toString().toStdString(), d.stateTopic);
            EXPECT_EQ(config["availability_topic"].toString().toStdString(), station.status());
            EXPECT_EQ(config["device"]["identifiers"],
                      QJsonValue(QJsonArray{QString::fromStdString(station.deviceId())}));
        }
    }

    // Home Assistant started again: all of it once more, or nothing without discovery. The response to
    // a later command shows that serve has handled the announcement.
    const std::size_t from = probe->mark();
    probe->publish(station.prefix + "/status", "online");
    expectResponse(command(1, "TOGGLE"), {1, "TOGGLE", "ON", 1});
    if (c.discovery) {
        EXPECT_TRUE(probe->waitForCount(station.prefix + "/switch/#", 8, patience, from));
    } else {
        EXPECT_TRUE(probe->messages(station.prefix + "/switch/#", from).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServeStart, ::testing::ValuesIn(discoveryCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- commands confirmed by the unit ---------------------------------------------------------------

struct Step {
    int output;
    std::string payload;
    const char* wanted;
    const char* state;
    int presses;
    int unit;       // what the unit holds afterwards
    int lines = -1; // command lines on the wire: one per press unless told
    const char* transaction = nullptr;
};

struct SetCase {
    const char* name;
    QStringList simOptions;
    std::vector<Step> steps;
};

void PrintTo(const SetCase& c, std::ostream* out)
{
    *out << c.name;
}

const SetCase setCases[] = {
    {"OnFromUnknownPressesOnce", {}, {{3, "ON", "ON", "ON", 1, 0x04}}},
    // The first press shows the unit was off, so it turned on: pressed again.
    {"OffFromUnknownPressesTwice", {}, {{3, "OFF", "OFF", "OFF", 2, 0x00}}},
    {"AlreadyInTheStatePressesNothing",
     {},
     {{5, "ON", "ON", "ON", 1, 0x10},
      {5, "on", "ON", "ON", 0, 0x10},
      {5, "OFF", "OFF", "OFF", 1, 0x00},
      {5, " Off\n", "OFF", "OFF", 0, 0x00}}},
    {"ToggleAlwaysPressesOnce",
     {},
     {{8, "TOGGLE", "TOGGLE", "ON", 1, 0x80},
      {8, "toggle", "TOGGLE", "OFF", 1, 0x00},
      {8, "Toggle", "TOGGLE", "ON", 1, 0x80}}},
    {"JsonWithATransaction",
     {},
     {{1, R"({"state":"ON","transaction":"t-1"})", "ON", "ON", 1, 0x01, -1, "t-1"},
      {1, R"({"transaction":"zwei","state":"off","brightness":7})", "OFF", "OFF", 1, 0x00, -1, "zwei"},
      {1, R"({"state":"TOGGLE"})", "TOGGLE", "ON", 1, 0x01}}},
    {"OutputsKeepTheirOwnStates",
     {},
     {{2, "ON", "ON", "ON", 1, 0x02}, {7, "OFF", "OFF", "OFF", 2, 0x02}, {2, "ON", "ON", "ON", 0, 0x02}}},
    // Each answer-back twice and every command echoed: each counts once, the echo never.
    {"RepeatingEchoingRadio",
     {"--repeat", "--echo"},
     {{6, "OFF", "OFF", "OFF", 2, 0x00},
      {6, "TOGGLE", "TOGGLE", "ON", 1, 0x20},
      {6, "ON", "ON", "ON", 0, 0x20}}},
    // The module refused the first command: sent again, and still one press.
    {"RefusedOnceSentAgain", {"--refuse-first", "1"}, {{4, "ON", "ON", "ON", 1, 0x08, 2}}},
    {"NoisyLine", {"--noise", "30", "--seed", "5"}, {{4, "TOGGLE", "TOGGLE", "ON", 1, 0x08}}},
};

class ServeSet : public ServeTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(ServeSet, ConfirmedFromTheAnswerBackAsTheUnitHoldsIt)
{
    const SetCase& c = GetParam();
    startBroker();
    startProbe();
    startSimulator(c.simOptions);
    startServe();
    ASSERT_TRUE(awaitStartup());

    std::map<int, std::string> known; // what serve has said of each output
    QStringList lines;
    for (const Step& step : c.steps) {
        SCOPED_TRACE(step.payload);
        const std::size_t from = probe->mark();
        const QJsonObject response = command(step.output, step.payload);
        expectResponse(response, {step.output, step.wanted, step.state, step.presses});
        if (step.transaction) {
            EXPECT_EQ(response["transaction"], QJsonValue(step.transaction));
        } else {
            EXPECT_FALSE(response.contains("transaction"));
        }
        EXPECT_EQ(sim->outputs(), step.unit);
        lines += commandLines(step.output, step.lines >= 0 ? step.lines : step.presses);
        EXPECT_EQ(sim->received(), lines) << "exactly the presses, nothing more on the line";
        known[step.output] = step.state;

        EXPECT_EQ(settled(station.output(step.output), step.state, from), step.state);
        const QJsonObject state = jsonOf(settled(
            station.state(),
            [&](const std::string& payload) {
                return stateIn(jsonOf(payload), step.output) == QJsonValue(step.state);
            },
            from));
        EXPECT_EQ(stateIn(state, step.output), QJsonValue(step.state));
        EXPECT_TRUE(state["last_answer_back"].isString());

        // The log has each command line sent and the answer-back received, as monitor --json prints it.
        if (step.presses > 0) {
            const std::string word = step.state == std::string("ON") ? "on" : "off";
            const auto answerBack = probe->waitFor(
                station.log(),
                [&](const MqttMessage& message) {
                    const QJsonObject line = jsonOf(message.payload);
                    return line["direction"] == QJsonValue("received") &&
                           line["states"][QString::number(step.output)] ==
                               QJsonValue(QString::fromStdString(word));
                },
                patience, from);
            EXPECT_TRUE(answerBack) << "no answer-back in the log";
            int sent = 0;
            for (const MqttMessage& message : probe->messages(station.log(), from)) {
                const QJsonObject line = jsonOf(message.payload);
                EXPECT_TRUE(line["time"].isString());
                if (line["direction"] == QJsonValue("sent")) {
                    EXPECT_EQ(line["text"].toString().toStdString(), commandLine(step.output));
                    ++sent;
                }
            }
            EXPECT_EQ(sent, step.lines >= 0 ? step.lines : step.presses);
        }
    }
    // Every other output is still unknown.
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(retained(station.output(n)), known.count(n) ? known[n] : "None") << n;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServeSet, ::testing::ValuesIn(setCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- a unit that does not confirm -----------------------------------------------------------------

struct UnconfirmedCase {
    const char* name;
    QStringList simOptions;
    const char* reason;
    int unit;         // the unit afterwards
    const char* then; // the state once a late answer-back has come; nullptr: stays unknown
};

void PrintTo(const UnconfirmedCase& c, std::ostream* out)
{
    *out << c.name;
}

const UnconfirmedCase unconfirmedCases[] = {
    // Every answer-back lost: the unit switched, nobody can tell.
    {"NoAnswerBack", {"--drop", "1"}, "state_unknown", 0x02, nullptr},
    {"Refused", {"--refuse"}, "refused", 0x00, nullptr},
    // The answer-back after the time-out is still an answer-back: it names the state.
    {"LateAnswerBack", {"--late", "3000"}, "state_unknown", 0x02, "ON"},
    // The module's echo carries the tag and ends in 00 and the mask, as an answer-back for "on" does.
    {"EchoThenRefused", {"--echo", "--refuse"}, "refused", 0x00, nullptr},
    {"EchoThenNoAnswerBack", {"--echo", "--drop", "1"}, "state_unknown", 0x02, nullptr},
};

class ServeUnconfirmed : public ServeTest, public ::testing::WithParamInterface<UnconfirmedCase> {};

TEST_P(ServeUnconfirmed, SaysUnknownAndNeverAStateTheUnitMayNotHave)
{
    const UnconfirmedCase& c = GetParam();
    startBroker();
    startProbe();
    startSimulator(c.simOptions);
    startServe({"--timeout", "0.5"});
    ASSERT_TRUE(awaitStartup());

    const std::size_t from = probe->mark();
    const QJsonObject response = command(2, "ON");
    expectResponse(response, {2, "ON", nullptr, -1, c.reason, 75});
    EXPECT_EQ(sim->outputs(), c.unit);
    EXPECT_EQ(retained(station.output(2)), "None");
    EXPECT_EQ(stateIn(jsonOf(retained(station.state())), 2), QJsonValue());
    if (c.then) {
        EXPECT_TRUE(probe->waitFor(station.output(2), c.then, patience, from));
        EXPECT_EQ(retained(station.output(2)), c.then);
    }
    // Nothing else was ever said of it, not even for a moment.
    for (const MqttMessage& message : probe->messages(station.output(2), from))
        EXPECT_TRUE(message.payload == "None" || (c.then && message.payload == c.then)) << message.payload;
    for (const MqttMessage& message : probe->messages(station.state(), from)) {
        const QJsonValue said = stateIn(jsonOf(message.payload), 2);
        EXPECT_TRUE(said.isNull() || (c.then && said == QJsonValue(c.then))) << message.payload;
        if (!c.then) {
            EXPECT_TRUE(jsonOf(message.payload)["last_answer_back"].isNull()) << message.payload;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServeUnconfirmed, ::testing::ValuesIn(unconfirmedCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- radios that answer what the simulator never does --------------------------------------------

// One step of a scripted radio: a command, or bytes the module sends of its own accord.
struct ScriptStep {
    int output = 0; // 0: send `payload` from the module instead
    std::string payload;
    const char* state = nullptr; // nullptr: null
    int presses = -1;
    const char* reason = nullptr;
};

struct ScriptCase {
    const char* name;
    std::vector<std::string> replies; // the module's answer to the n-th command line
    std::vector<ScriptStep> steps;
    std::map<int, const char*> after; // what each named output is said to be at the end; nullptr: None
};

void PrintTo(const ScriptCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string ok = "OK\r\n";
const std::string offTail = test::answerBackText("04", "04");

const ScriptCase scriptCases[] = {
    // The answer-back to a command for output 3 names output 2: nothing is said of 2, and setting it
    // later presses it.
    {"AnswerBackNamingAnotherOutput",
     {ok + test::answerBackLine("00", "02")},
     {{3, "TOGGLE", nullptr, 1, "state_unknown"}, {2, "ON", "ON", 1}},
     {{2, "ON"}, {3, nullptr}}},
    // Mask 0A names outputs 2 and 4 in the answer to a command for output 1.
    {"WrongMaskInTheAnswerBack",
     {ok + test::answerBackLine("00", "0A")},
     {{1, "ON", nullptr, 1, "state_unknown"}, {4, "ON", "ON", 1}},
     {{1, nullptr}, {2, nullptr}, {4, "ON"}}},
    // A 5000-byte line whose tail looks like an answer-back "off", with no command waiting: output 3
    // is still on.
    {"LongLineWithAnAnswerBackTailWhileNothingWaits",
     {ok + test::answerBackLine("00", "04")},
     {{3, "ON", "ON", 1},
      {0, std::string(5000 - offTail.size(), 'z') + offTail + "\r\n"},
      {3, "ON", "ON", 0}},
     {{3, "ON"}}},
};

class ServeScripted : public ServeTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ServeScripted, SaysNothingTheAnswerBacksDoNotProve)
{
    const ScriptCase& c = GetParam();
    test::ScriptedModule module(c.replies);
    startBroker();
    startProbe();
    ctl.settings({{3, QString::fromStdString(module.device())}});
    startServe({"--timeout", "0.5", "--retries", "0"});
    ASSERT_TRUE(awaitStartup());

    const std::size_t from = probe->mark();
    int commands = 0;
    for (const ScriptStep& step : c.steps) {
        SCOPED_TRACE(step.payload.substr(0, 20));
        if (step.output == 0) {
            const std::size_t logFrom = probe->mark();
            module.send(step.payload);
            // Taken once serve has logged the line's rest.
            EXPECT_TRUE(probe->waitFor(
                station.log(),
                [](const MqttMessage& message) {
                    return jsonOf(message.payload)["text"].toString().endsWith("04,04");
                },
                patience, logFrom));
            continue;
        }
        expectResponse(command(step.output, step.payload),
                       {step.output, nullptr, step.state, step.presses, step.reason, step.reason ? 75 : 0});
        commands += std::max(step.presses, 0);
    }
    EXPECT_EQ(module.commands(), commands) << "a press for each, and nothing else on the line";
    for (const auto& [n, state] : c.after) {
        EXPECT_EQ(retained(station.output(n)), state ? state : "None") << n;
        EXPECT_EQ(stateIn(jsonOf(retained(station.state())), n), state ? QJsonValue(state) : QJsonValue())
            << n;
        // Never anything else, not even for a moment.
        for (const MqttMessage& message : probe->messages(station.output(n), from))
            EXPECT_TRUE(message.payload == "None" || (state && message.payload == state))
                << n << " " << message.payload;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServeScripted, ::testing::ValuesIn(scriptCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- bad input --------------------------------------------------------------------------------------

struct BadInput {
    const char* name;
    std::string topic; // below the station
    std::string payload;
    int output; // 0: none to name
};

std::string jsonOfLength(std::size_t size)
{
    const std::string head = R"({"state":"ON","transaction":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(ServeTest, BadInputIsAnsweredUsageAndNothingGoesOnTheLine)
{
    const std::vector<BadInput> inputs = {
        {"UnknownWord", "output/1/set", "MAYBE", 1},
        {"Empty", "output/1/set", "", 1},
        {"WordThenNul", "output/1/set", std::string("ON\0OFF", 6), 1},
        {"NotUtf8", "output/2/set", "\xff\xfeON", 2},
        {"MalformedJson", "output/2/set", R"({"state":"ON")", 2},
        {"JsonWithoutState", "output/2/set", R"({"transaction":"t"})", 2},
        {"JsonStateNotAWord", "output/3/set", R"({"state":true})", 3},
        {"JsonTransactionNeitherStringNorNumber", "output/3/set", R"({"state":"ON","transaction":true})", 3},
        {"JsonArray", "output/3/set", R"(["ON"])", 3},
        {"WordOverTheBound", "output/4/set", "ON" + std::string(255, ' '), 4},
        {"JsonOverTheBound", "output/4/set", jsonOfLength(257), 4},
        {"Huge", "output/5/set", std::string(200000, 'A'), 5},
        {"OutputNine", "output/9/set", "ON", 0},
        {"OutputZero", "output/0/set", "ON", 0},
        {"OutputNotANumber", "output/x/set", "ON", 0},
        {"OutputEmpty", "output//set", "ON", 0},
    };
    startBroker();
    startProbe();
    startSimulator();
    startServe();
    ASSERT_TRUE(awaitStartup());

    for (const BadInput& input : inputs) {
        SCOPED_TRACE(input.name);
        const QJsonObject response = command(station.root() + "/" + input.topic, input.payload);
        EXPECT_EQ(response["reason"], QJsonValue("usage"));
        EXPECT_EQ(response["exit_status"], QJsonValue(64));
        EXPECT_EQ(response["confirmed"], QJsonValue(false));
        EXPECT_EQ(response["presses"], QJsonValue(0));
        // What was wrong, for the sender.
        EXPECT_TRUE(response["why"].isString());
        EXPECT_FALSE(response["why"].toString().isEmpty());
        if (input.output) {
            EXPECT_EQ(response["output"], QJsonValue(input.output));
        }
    }
    EXPECT_EQ(sim->received(), QStringList());
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(retained(station.output(n)), "None") << n;

    // Still taking commands, the longest message included.
    expectResponse(command(1, "ON"), {1, "ON", "ON", 1});
    const std::string longest = jsonOfLength(256);
    const QJsonObject response = command(2, longest);
    expectResponse(response, {2, "ON", "ON", 1});
    EXPECT_EQ(response["transaction"], jsonOf(longest)["transaction"]);
    EXPECT_EQ(sim->received(), commandLines(1, 1) + commandLines(2, 1));
    EXPECT_EQ(sim->outputs(), 0x03);
}

// ---- the queue's bound -----------------------------------------------------------------------------

TEST_F(ServeTest, TheQueueOverflowIsAnsweredBusyAndNeverRun)
{
    startBroker();
    startProbe();
    // The first answer-back takes its time, so that the commands pile up behind it.
    startSimulator({"--late", "2000"});
    startServe({"--timeout", "5"});
    ASSERT_TRUE(awaitStartup());

    const std::size_t from = probe->mark();
    constexpr int count = 40;
    for (int i = 0; i < count; ++i)
        probe->publish(station.set(i % 8 + 1),
                       R"({"state":"TOGGLE","transaction":"q)" + std::to_string(i) + "\"}");
    ASSERT_TRUE(probe->waitForCount(station.response(), count, 60s, from));

    std::map<int, QJsonObject> responses;
    std::vector<int> handledInOrder;
    for (const MqttMessage& message : probe->messages(station.response(), from)) {
        const QJsonObject response = jsonOf(message.payload);
        const int i = response["transaction"].toString().mid(1).toInt();
        EXPECT_EQ(responses.count(i), 0u) << "answered twice: " << i;
        responses[i] = response;
        if (response["reason"] != QJsonValue("busy"))
            handledInOrder.push_back(i);
    }
    ASSERT_EQ(responses.size(), std::size_t(count));
    const int busy = count - int(handledInOrder.size());
    EXPECT_GE(busy, 1);
    EXPECT_GE(int(handledInOrder.size()), 32);
    EXPECT_TRUE(std::is_sorted(handledInOrder.begin(), handledInOrder.end())) << "run in arrival order";

    int unit = 0;
    QStringList lines;
    for (const auto& [i, response] : responses) {
        SCOPED_TRACE(i);
        const int output = i % 8 + 1;
        if (response["reason"] == QJsonValue("busy")) {
            EXPECT_EQ(response["presses"], QJsonValue(0));
            EXPECT_EQ(response["confirmed"], QJsonValue(false));
            continue;
        }
        unit ^= 1 << (output - 1);
        expectResponse(response, {output, "TOGGLE", ((unit >> (output - 1)) & 1) ? "ON" : "OFF", 1});
        lines += commandLines(output, 1);
    }
    EXPECT_EQ(sim->received(), lines) << "a line for each command run, none for a busy one";
    EXPECT_EQ(sim->outputs(), unit);
}

// ---- the broker ------------------------------------------------------------------------------------

TEST_F(ServeTest, BrokerDownAtStartThenRestartedGetsEverythingAgain)
{
    startBroker({.startNow = false});
    startSimulator();
    Serve& serve = startServe();
    // It takes the port without a broker, and keeps trying the broker.
    ASSERT_TRUE(test::waitUntil(
        [&] { return serial::test::descriptorsOn(sim->link(), QString::number(serve.pid())) >= 1; }, 10s));
    broker->start();
    startProbe();
    ASSERT_TRUE(awaitStartup(0, 0, true, 45s));
    expectResponse(command(1, "ON"), {1, "ON", "ON", 1});
    ASSERT_EQ(settled(station.output(1), "ON", 0), "ON");

    // Stopped and started again: the broker knows nothing, so all of it must come again.
    probe.reset();
    const std::size_t logFrom = broker->logMark();
    broker->stop();
    broker->start();
    startProbe();
    ASSERT_TRUE(awaitStartup(0, logFrom, true, 45s));
    auto kept = probe->retained(station.root() + "/#");
    EXPECT_EQ(kept[station.status()], "online");
    EXPECT_EQ(kept[station.link()], "online");
    EXPECT_EQ(kept[station.output(1)], "ON");
    for (int n = 2; n <= 8; ++n)
        EXPECT_EQ(kept[station.output(n)], "None") << n;
    EXPECT_EQ(stateIn(jsonOf(kept[station.state()]), 1), QJsonValue("ON"));
    // The eight switches and the three diagnostic entities.
    EXPECT_EQ(probe->retained(station.prefix + "/#").size(), 11u);

    expectResponse(command(1, "OFF"), {1, "OFF", "OFF", 1});
    EXPECT_EQ(sim->outputs(), 0x00);
    EXPECT_EQ(sim->received(), commandLines(1, 2));
}

// Between serve and the broker a gate that can cut the connection while the broker stays up: a broker
// that kept serve's session would hand it what came meanwhile.
TEST_F(ServeTest, OnlyCommandsPublishedWhileConnectedRun)
{
    startBroker();
    startProbe();
    startSimulator();
    test::TcpGate gate(broker->port());
    // Kept by the broker from before serve: handed to serve with its subscription, never run.
    probe->publish(station.set(6), "ON", true);
    startServe({}, QStringLiteral("mqtt://127.0.0.1:%1").arg(gate.port()));
    ASSERT_TRUE(awaitStartup());
    expectResponse(command(1, "TOGGLE"), {1, "TOGGLE", "ON", 1});
    EXPECT_EQ(sim->received(), commandLines(1, 1));

    const std::size_t from = probe->mark();
    const std::size_t logFrom = broker->logMark();
    gate.cut();
    // The will says the broker knows serve is gone.
    ASSERT_TRUE(probe->waitFor(station.status(), "offline", patience, from));
    probe->publish(station.set(2), "ON");
    probe->publish(station.set(3), "TOGGLE");
    probe->publish(station.set(7), "ON", true);
    gate.open();
    ASSERT_TRUE(probe->waitFor(station.status(), "online", 45s, from));
    ASSERT_TRUE(broker->waitForSubscription(station.set(1), logFrom));
    expectResponse(toggle(1, "after"), {1, "TOGGLE", "OFF", 1});

    for (const MqttMessage& message : probe->messages(station.response(), from)) {
        const int output = jsonOf(message.payload)["output"].toInt();
        EXPECT_TRUE(output != 2 && output != 3)
            << "ran a command published while serve was away: " << message.payload;
    }
    EXPECT_EQ(sim->received(), commandLines(1, 2));
    EXPECT_EQ(sim->outputs(), 0x00);
    for (int n : {2, 3, 6, 7})
        EXPECT_EQ(retained(station.output(n)), "None") << n;
}

// The connection fails while the broker's acknowledgements are on their way back; meanwhile the device
// goes, so every state becomes unknown. What serve publishes when it is back must be what it knows
// then: a state it sent before the loss, sent again, must not end up as the one kept.
TEST_F(ServeTest, AStateSentBeforeALostConnectionNeverOutlivesANewerOne)
{
    startBroker();
    startProbe();
    // The answer-back comes late: the command has reached serve when the replies start to be lost.
    startSimulator({"--late", "1500"});
    test::TcpGate gate(broker->port());
    Serve& serve = startServe({"--timeout", "10"}, QStringLiteral("mqtt://127.0.0.1:%1").arg(gate.port()));
    ASSERT_TRUE(awaitStartup());

    const std::size_t before = probe->mark();
    probe->publish(station.set(4), R"({"state":"TOGGLE","transaction":"before"})");
    ASSERT_TRUE(sim->waitForReceived(QString::fromStdString(commandLine(4))));
    gate.loseReplies();
    const auto response = probe->waitFor(
        station.response(),
        [](const MqttMessage& message) { return jsonOf(message.payload)["transaction"] == "before"; },
        patience, before);
    ASSERT_TRUE(response);
    expectResponse(jsonOf(response->payload), {4, "TOGGLE", "ON", 1});
    EXPECT_EQ(retained(station.output(4)), "ON");
    std::size_t from = probe->mark();
    gate.cut();
    ASSERT_TRUE(probe->waitFor(station.status(), "offline", patience, from));
    // Its states are forgotten before it can connect again: it has closed the port, to open it again.
    const QString device = QFileInfo(sim->link()).canonicalFilePath();
    sim->kill();
    ASSERT_TRUE(test::waitUntil(
        [&] { return serial::test::descriptorsOn(device, QString::number(serve.pid())) == 0; }, 10s));

    from = probe->mark();
    const std::size_t logFrom = broker->logMark();
    gate.open();
    ASSERT_TRUE(probe->waitFor(station.status(), "online", 45s, from));
    ASSERT_TRUE(broker->waitForSubscription(station.set(1), logFrom));
    // Answered, with the device gone; everything serve sent before the answer has reached the broker.
    const QJsonObject marker = toggle(1, "marker");
    EXPECT_EQ(marker["state"], QJsonValue());
    EXPECT_EQ(retained(station.link()), "offline");
    EXPECT_EQ(retained(station.output(4)), "None");
    EXPECT_EQ(stateIn(jsonOf(retained(station.state())), 4), QJsonValue());
}

// Every answer-back 2.5 s late, in the order sent, and the next TOGGLE already sent and taken when the
// first comes: that one may be either command's, so output 1 is said to be nothing but what the unit
// holds, from the first command on.
TEST_F(ServeTest, ALateAnswerBackAfterTheNextCommandNeverSaysTheFirstState)
{
    startBroker();
    startProbe();
    startSimulator(
        {"--weather", "1", "--weather-rates", "none,late=1", "--late-min", "2500", "--late-max", "2500"});
    startServe({"--timeout", "2", "--retries", "0"});
    ASSERT_TRUE(awaitStartup());

    const std::size_t from = probe->mark();
    expectResponse(toggle(1, "first"), {1, "TOGGLE", nullptr, 1, "state_unknown", 75});
    EXPECT_EQ(sim->outputs(), 0x01);
    expectResponse(toggle(1, "second"), {1, "TOGGLE", nullptr, 1, "state_unknown", 75});
    EXPECT_EQ(sim->outputs(), 0x00);
    // The second command's own answer-back, after its time-out, settles it.
    EXPECT_EQ(settled(station.output(1), "OFF", from), "OFF");
    for (const MqttMessage& message : probe->messages(station.output(1), from))
        EXPECT_NE(message.payload, "ON");
    for (const MqttMessage& message : probe->messages(station.state(), from))
        EXPECT_NE(stateIn(jsonOf(message.payload), 1), QJsonValue("ON")) << message.payload;
}

TEST_F(ServeTest, KilledServeLeavesItsWill)
{
    startBroker();
    startProbe();
    startSimulator();
    Serve& serve = startServe();
    ASSERT_TRUE(awaitStartup());
    const std::size_t from = probe->mark();
    serve.signal(SIGKILL);
    EXPECT_TRUE(probe->waitFor(station.status(), "offline", patience, from));
    EXPECT_EQ(retained(station.status()), "offline");
}

// ---- the device -------------------------------------------------------------------------------------

TEST_F(ServeTest, DeviceLostAndBack)
{
    startBroker();
    startProbe();
    startSimulator();
    startServe();
    ASSERT_TRUE(awaitStartup());
    expectResponse(command(4, "ON"), {4, "ON", "ON", 1});

    std::size_t from = probe->mark();
    sim->kill();
    EXPECT_TRUE(probe->waitFor(station.link(), "offline", patience, from));
    EXPECT_EQ(settled(station.output(4), "None", from), "None");
    auto kept = probe->retained(station.root() + "/#");
    EXPECT_EQ(kept[station.status()], "online");
    EXPECT_EQ(kept[station.link()], "offline");
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(kept[station.output(n)], "None") << n;
    const QJsonObject state = jsonOf(settled(
        station.state(),
        [](const std::string& payload) { return jsonOf(payload)["link"].toString() == "offline"; }, from));
    EXPECT_EQ(state["link"], QJsonValue("offline"));
    EXPECT_EQ(stateIn(state, 4), QJsonValue());
    // A command meanwhile is answered, not run.
    const QJsonObject meanwhile = toggle(5, "meanwhile");
    EXPECT_EQ(meanwhile["output"], QJsonValue(5));
    EXPECT_EQ(meanwhile["confirmed"], QJsonValue(false));
    EXPECT_NE(meanwhile["exit_status"], QJsonValue(0));

    // Plugged in again on the same path: the unit starts with every output off.
    from = probe->mark();
    sim->startAgain();
    ASSERT_TRUE(probe->waitFor(station.link(), "online", 30s, from));
    expectResponse(command(4, "ON"), {4, "ON", "ON", 1});
    EXPECT_EQ(sim->outputs(), 0x08);
    EXPECT_EQ(settled(station.output(4), "ON", from), "ON");
}

// One loss is one cause: the command it cut short and one that comes after it are answered alike.
TEST_F(ServeTest, ALossAnswersWithItsOwnCauseBeforeAndAfter)
{
    startBroker();
    startProbe();
    // The answer-back takes its time, so that the device goes while a command waits for it.
    startSimulator({"--late", "3000"});
    startServe({"--timeout", "10"});
    ASSERT_TRUE(awaitStartup());

    const std::size_t from = probe->mark();
    probe->publish(station.set(2), R"({"state":"TOGGLE","transaction":"cut"})");
    ASSERT_TRUE(sim->waitForReceived(QString::fromStdString(commandLine(2))));
    sim->kill();
    const auto cut = probe->waitFor(
        station.response(), [](const MqttMessage&) { return true; }, patience, from);
    ASSERT_TRUE(cut);
    ASSERT_TRUE(probe->waitFor(station.link(), "offline", patience, from));
    // Well before the first try to open the port again, 2 s after the loss.
    const QJsonObject after = toggle(3, "after");
    const QJsonObject cutShort = jsonOf(cut->payload);
    for (const QJsonObject& response : {cutShort, after}) {
        SCOPED_TRACE(QJsonDocument(response).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(response["reason"], QJsonValue("io"));
        EXPECT_EQ(response["exit_status"], QJsonValue(74));
        EXPECT_EQ(response["confirmed"], QJsonValue(false));
    }
    EXPECT_EQ(cutShort["presses"], QJsonValue(1));
    EXPECT_EQ(after["presses"], QJsonValue(0));
}

// ---- ending --------------------------------------------------------------------------------------

struct StopCase {
    const char* name;
    int signal;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServeStop : public ServeTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ServeStop, HoldsThePortThenSaysOfflineFreesItAndExitsZero)
{
    startBroker();
    startProbe();
    startSimulator();
    Serve& serve = startServe();
    ASSERT_TRUE(awaitStartup());

    // Held as the window holds it.
    const test::Outcome press = ctl.run({"press", "1", "--port", "COM3"});
    EXPECT_EQ(press.status, 75) << press;
    EXPECT_TRUE(press.err.contains(QStringLiteral("held by another program (process %1").arg(serve.pid())))
        << press;

    const std::size_t from = probe->mark();
    serve.signal(GetParam().signal);
    EXPECT_EQ(serve.waitForExit(), std::optional<int>(0));
    EXPECT_TRUE(probe->waitFor(station.status(), "offline", patience, from));
    EXPECT_EQ(retained(station.status()), "offline");
    // The port is closed: the link is no longer online either, for whoever looks at it alone, nor in
    // the station's state.
    EXPECT_EQ(retained(station.link()), "offline");
    EXPECT_EQ(jsonOf(retained(station.state()))["link"], QJsonValue("offline"));
    EXPECT_TRUE(serial::claimDevice(sim->link()).isFree());
    EXPECT_EQ(sim->received(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Signals, ServeStop,
                         ::testing::Values(StopCase{"Sigterm", SIGTERM}, StopCase{"Sigint", SIGINT},
                                           StopCase{"Sighup", SIGHUP}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- sites, supersession, names ----------------------------------------------------------------------

// Two sites that each have a station "north" share one broker: each is a station of its own, with a
// client id, a device and discovery of its own, and neither knocks the other off.
TEST_F(ServeTest, TwoSitesWithOneStationNameRunSideBySide)
{
    startBroker();
    startProbe();
    startSimulator();
    test::Simulator other;
    ctl.settings({{3, sim->link()}, {4, other.link()}});
    Serve& first = startServe();
    ASSERT_TRUE(awaitStartup());
    Station site = station;
    site.base = "site-b/velkast";
    Serve& second = startServeWith({"--station", QString::fromStdString(site.id), "--port", "COM4",
                                    "--broker", QString::fromStdString(broker->url()), "--base-topic",
                                    QString::fromStdString(site.base)});
    ASSERT_TRUE(probe->waitFor(site.link(), "online", patience));

    // Today's names for the default base topic, so that Home Assistant keeps its entities.
    EXPECT_EQ(station.deviceId(), "velkast_north");
    EXPECT_NE(site.deviceId(), station.deviceId());
    const std::size_t from = probe->mark();
    const std::size_t logFrom = broker->logMark();
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(broker->log().find("already connected", logFrom), std::string::npos)
        << "a client id taken twice";
    for (const Serve* serve : {&first, &second}) {
        EXPECT_FALSE(serve->errors().contains(QLatin1String("lost the broker")))
            << serve->describe().toStdString();
    }
    EXPECT_TRUE(probe->messages(station.status(), from).empty()) << "north came and went";
    EXPECT_TRUE(probe->messages(site.status(), from).empty()) << "site-b's north came and went";

    // Home Assistant sees two devices, each with its own eight switches, each switching its own unit.
    const auto discovery = probe->retained(station.prefix + "/#");
    std::set<QString> devices;
    std::set<QString> uniqueIds;
    for (const auto& [topic, payload] : discovery) {
        const QJsonObject config = jsonOf(payload);
        devices.insert(config["device"]["identifiers"].toArray().first().toString());
        EXPECT_TRUE(uniqueIds.insert(config["unique_id"].toString()).second) << topic;
    }
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_EQ(discovery.size(), 22u);
    const QJsonObject siteConfig = jsonOf(discovery.at(site.discovery(2)));
    EXPECT_EQ(siteConfig["command_topic"].toString().toStdString(), site.set(2));
    const std::size_t before = probe->mark();
    probe->publish(site.set(2), "ON");
    const auto response = probe->waitFor(
        site.response(), [](const MqttMessage&) { return true; }, patience, before);
    ASSERT_TRUE(response);
    expectResponse(jsonOf(response->payload), {2, "ON", "ON", 1});
    EXPECT_TRUE(other.isOn(2));
    EXPECT_FALSE(sim->isOn(2));
}

// A waiting ON or OFF is answered "superseded" once a newer one for its output comes, and never runs;
// a TOGGLE always runs, and what is on the line is never cut short.
TEST_F(ServeTest, AWaitingOnOrOffGivesWayToANewerOne)
{
    startBroker();
    startProbe();
    startSimulator({"--delay", "400"});
    startServe();
    ASSERT_TRUE(awaitStartup());
    const std::size_t from = probe->mark();
    const auto send = [&](int n, const char* want, const char* transaction) {
        probe->publish(station.set(n),
                       std::string(R"({"state":")") + want + R"(","transaction":")" + transaction + "\"}");
    };
    send(2, "TOGGLE", "running");
    ASSERT_TRUE(sim->waitForReceived(QString::fromStdString(commandLine(2))));
    send(1, "ON", "a");
    send(1, "TOGGLE", "b");
    send(1, "OFF", "c");
    send(1, "ON", "d");
    ASSERT_TRUE(probe->waitForCount(station.response(), 5, 20s, from));
    std::map<std::string, QJsonObject> responses;
    std::vector<std::string> order;
    for (const MqttMessage& message : probe->messages(station.response(), from)) {
        const QJsonObject response = jsonOf(message.payload);
        order.push_back(response["transaction"].toString().toStdString());
        responses[order.back()] = response;
    }
    // Answered at once, before the command on the line is done.
    EXPECT_EQ(order.front(), "a");
    EXPECT_EQ(order[1], "c");
    expectResponse(responses["a"], {1, "ON", nullptr, 0, "superseded", 75});
    expectResponse(responses["c"], {1, "OFF", nullptr, 0, "superseded", 75});
    expectResponse(responses["running"], {2, "TOGGLE", "ON", 1});
    expectResponse(responses["b"], {1, "TOGGLE", "ON", 1});
    expectResponse(responses["d"], {1, "ON", "ON", 0});
    // The unit got the TOGGLEs only: d found output 1 on already.
    EXPECT_EQ(sim->received(),
              (QStringList{QString::fromStdString(commandLine(2)), QString::fromStdString(commandLine(1))}));
}

// [Outputs] names an output in discovery, in B/state and in press's report; the window keeps OUT1 to
// OUT8.
TEST_F(ServeTest, NamedOutputsCarryTheirNames)
{
    startBroker();
    startProbe();
    startSimulator({}, "[Outputs]\r\n3=Pump\r\n8= Gate light \r\n");
    Serve& serve = startServe();
    ASSERT_TRUE(awaitStartup());
    EXPECT_EQ(jsonOf(retained(station.discovery(3)))["name"], QJsonValue("Pump"));
    EXPECT_EQ(jsonOf(retained(station.discovery(8)))["name"], QJsonValue("Gate light"));
    EXPECT_EQ(jsonOf(retained(station.discovery(1)))["name"], QJsonValue("Output 1"));
    EXPECT_EQ(jsonOf(retained(station.state()))["names"],
              QJsonValue(QJsonObject{{"3", "Pump"}, {"8", "Gate light"}}));
    serve.signal(SIGTERM);
    ASSERT_EQ(serve.waitForExit(), std::optional<int>(0));

    const test::Outcome press = ctl.run({"press", "3", "--port", "COM3"});
    EXPECT_EQ(press.status, 0) << press;
    EXPECT_EQ(press.out.trimmed(), QStringLiteral("output 3 (Pump): on"));
    const test::Outcome json = ctl.run({"press", "3", "--port", "COM3", "--json"});
    EXPECT_EQ(json.json()["outputs"].toArray().first()["name"], QJsonValue("Pump"));

    ctl.settings({{3, sim->link()}}, {}, "[Outputs]\r\n2=bad\x01name\r\n");
    const test::Outcome bad = ctl.run({"press", "2", "--port", "COM3"});
    EXPECT_EQ(bad.status, 64) << bad;
    EXPECT_TRUE(bad.err.contains(QLatin1String("[Outputs] 2"))) << bad;
}

// ---- credentials and TLS ------------------------------------------------------------------------------

enum class Secret { None, File, Environment };

struct AccessCase {
    const char* name;
    MosquittoBroker::Options broker;
    const char* username; // nullptr: none; "" the broker's
    Secret secret;
    bool rightPassword;
    enum { NoCa, RightCa, OtherCa } ca;
    bool connects;
};

void PrintTo(const AccessCase& c, std::ostream* out)
{
    *out << c.name;
}

const AccessCase accessCases[] = {
    {"PasswordFile", {.credentials = true}, "", Secret::File, true, AccessCase::NoCa, true},
    {"PasswordFromTheEnvironment",
     {.credentials = true},
     "",
     Secret::Environment,
     true,
     AccessCase::NoCa,
     true},
    {"TlsWithTheRightCa", {.tls = true}, nullptr, Secret::None, false, AccessCase::RightCa, true},
    {"TlsAndPassword", {.tls = true, .credentials = true}, "", Secret::File, true, AccessCase::RightCa, true},
    {"WrongPasswordFile", {.credentials = true}, "", Secret::File, false, AccessCase::NoCa, false},
    {"WrongPasswordFromTheEnvironment",
     {.credentials = true},
     "",
     Secret::Environment,
     false,
     AccessCase::NoCa,
     false},
    {"UnknownUser", {.credentials = true}, "intruder", Secret::File, true, AccessCase::NoCa, false},
    {"NoCredentials", {.credentials = true}, nullptr, Secret::None, false, AccessCase::NoCa, false},
    {"TlsWithAnotherCa", {.tls = true}, nullptr, Secret::None, false, AccessCase::OtherCa, false},
    // Only the system's CAs, which never signed the test's server certificate.
    {"TlsWithoutTheCa", {.tls = true}, nullptr, Secret::None, false, AccessCase::NoCa, false},
};

class ServeAccess : public ServeTest, public ::testing::WithParamInterface<AccessCase> {};

// Refused credentials and a failed TLS check are no passing trouble: one line and 77. The password is
// never printed.
TEST_P(ServeAccess, ConnectsOrEndsWithOneLineAnd77)
{
    const AccessCase& c = GetParam();
    startBroker(c.broker);
    startSimulator();
    const std::string password = c.rightPassword ? broker->password() : "not the password 8!";
    QStringList arguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VELKAST_MQTT_PASSWORD"));
    if (c.username)
        arguments << "--username"
                  << (*c.username ? QString(c.username) : QString::fromStdString(broker->username()));
    if (c.secret == Secret::File) {
        QFile file(ctl.filePath(QStringLiteral("mqtt-password")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(password) + "\n");
        file.close();
        arguments << "--password-file" << file.fileName();
    } else if (c.secret == Secret::Environment) {
        environment.insert(QStringLiteral("VELKAST_MQTT_PASSWORD"), QString::fromStdString(password));
    }
    if (c.ca != AccessCase::NoCa)
        arguments << "--cafile"
                  << QString::fromStdString(c.ca == AccessCase::RightCa ? broker->caFile()
                                                                        : broker->otherCaFile());
    Serve& serve = startServe(arguments, std::nullopt, environment);

    if (c.connects) {
        startProbe();
        ASSERT_TRUE(awaitStartup());
        expectResponse(command(1, "TOGGLE"), {1, "TOGGLE", "ON", 1});
        serve.signal(SIGTERM);
        EXPECT_EQ(serve.waitForExit(), std::optional<int>(0));
    } else {
        const std::optional<int> status = serve.waitForExit(60s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 77);
        const QString errors = serve.errors();
        EXPECT_TRUE(errors.startsWith("velkast-ctl: ")) << errors.toStdString();
        // One line, naming the broker.
        EXPECT_EQ(errors.count(u'\n'), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("127.0.0.1:%1").arg(broker->port())))
            << errors.toStdString();
        EXPECT_TRUE(serial::claimDevice(sim->link()).isFree());
        EXPECT_EQ(sim->received(), QStringList());
    }
    for (const QString& text : {serve.errors(), serve.output()})
        EXPECT_FALSE(text.contains(QString::fromStdString(password))) << "the password was printed";
}

INSTANTIATE_TEST_SUITE_P(Cases, ServeAccess, ::testing::ValuesIn(accessCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- the settings file ----------------------------------------------------------------------------

struct SettingsCase {
    const char* name;
    QStringList arguments;
    const char* station;
    const char* base;
};

void PrintTo(const SettingsCase& c, std::ostream* out)
{
    *out << c.name;
}

const SettingsCase settingsCases[] = {
    {"FromTheFile", {}, "fromfile", "plant"},
    {"TheCommandLineWins", {"--station", "cli", "--base-topic", "velkast"}, "cli", "velkast"},
};

class ServeSettings : public ServeTest, public ::testing::WithParamInterface<SettingsCase> {};

// The broker, the station, the credentials, the CA and the topics from [Mqtt]; the file only read.
TEST_P(ServeSettings, MqttSectionGivesWhatTheCommandLineDoesNot)
{
    const SettingsCase& c = GetParam();
    startBroker({.tls = true, .credentials = true});
    const QString passwordFile = ctl.filePath(QStringLiteral("mqtt-password"));
    QFile file(passwordFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(broker->password()) + "\n");
    file.close();
    const QByteArray section =
        "[Mqtt]\r\nBroker=" + QByteArray::fromStdString(broker->url()) +
        "\r\nStation=fromfile\r\nUsername=" + QByteArray::fromStdString(broker->username()) +
        "\r\nPasswordFile=" + passwordFile.toUtf8() +
        "\r\nCaFile=" + QByteArray::fromStdString(broker->caFile()) +
        "\r\nBaseTopic=plant\r\nDiscoveryPrefix=ha\r\n";
    startSimulator({}, section);
    station = Station{c.station, c.base, "ha"};
    startProbe();
    startServeWith(QStringList{"--port", "COM3"} + c.arguments);
    ASSERT_TRUE(awaitStartup());
    expectResponse(command(2, "ON"), {2, "ON", "ON", 1});
    EXPECT_EQ(sim->outputs(), 0x02);
    ctl.expectSettingsUntouched();
}

INSTANTIATE_TEST_SUITE_P(Cases, ServeSettings, ::testing::ValuesIn(settingsCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- a fleet on one broker --------------------------------------------------------------------------

TEST_F(ServeTest, EightStationsOnOneBrokerEachAsItsUnitHoldsIt)
{
    constexpr int stations = 8;
    constexpr int commands = 50;
    constexpr int inFlight = 5; // per station, well inside the queue
    startBroker();
    probe = std::make_unique<MqttProbe>(*broker);
    probe->subscribe("velkast/+/response");
    std::vector<std::unique_ptr<test::Simulator>> sims;
    std::map<int, QString> devices;
    for (int s = 0; s < stations; ++s) {
        sims.push_back(std::make_unique<test::Simulator>(QStringList{"--delay", "10"}));
        devices[s + 1] = sims.back()->link();
    }
    ctl.settings(devices);
    auto stationOf = [](int s) { return Station{std::string("s").append(std::to_string(s + 1))}; };
    for (int s = 0; s < stations; ++s)
        startServeWith({"--station", QString::fromStdString(stationOf(s).id), "--port",
                        QStringLiteral("COM%1").arg(s + 1), "--broker",
                        QString::fromStdString(broker->url())});
    for (int s = 0; s < stations; ++s)
        ASSERT_TRUE(broker->waitForSubscription(stationOf(s).set(1), 0, 30s)) << stationOf(s).id;

    // Each station's commands: every output early on, then any, each ON, OFF or TOGGLE.
    std::mt19937 random(20240611);
    struct Command {
        int output;
        std::string want;
    };
    std::vector<std::vector<Command>> plan(stations);
    const std::array<std::string, 3> wants{"ON", "OFF", "TOGGLE"};
    for (auto& list : plan) {
        std::array<int, 8> first{1, 2, 3, 4, 5, 6, 7, 8};
        std::shuffle(first.begin(), first.end(), random);
        for (int i = 0; i < commands; ++i)
            list.push_back({i < 8 ? first[std::size_t(i)] : int(random() % 8) + 1, wants[random() % 3]});
    }
    for (int round = 0; round < commands / inFlight; ++round) {
        for (int k = 0; k < inFlight; ++k)
            for (int s = 0; s < stations; ++s) {
                const int i = round * inFlight + k;
                const Command& next = plan[std::size_t(s)][std::size_t(i)];
                probe->publish(stationOf(s).set(next.output), R"({"state":")" + next.want +
                                                                  R"(","transaction":")" + std::to_string(i) +
                                                                  "\"}");
            }
        ASSERT_TRUE(
            probe->waitForCount("velkast/+/response", std::size_t((round + 1) * inFlight * stations), 60s))
            << "round " << round;
    }

    // A last message each station answers: what it published before that answer has reached the broker.
    const std::size_t markers = probe->mark();
    for (int s = 0; s < stations; ++s)
        probe->publish(stationOf(s).set(1), "marker");
    ASSERT_TRUE(probe->waitForCount("velkast/+/response", stations, 60s, markers));

    for (int s = 0; s < stations; ++s) {
        const Station st = stationOf(s);
        SCOPED_TRACE(st.id);
        std::vector<QJsonObject> responses;
        for (const MqttMessage& message : probe->messages(st.response()))
            responses.push_back(jsonOf(message.payload));
        responses.pop_back(); // the marker's
        ASSERT_EQ(responses.size(), std::size_t(commands));
        // A waiting ON or OFF that a newer one for its output overtook is answered at once and never
        // runs; every other command runs, in arrival order.
        std::vector<bool> superseded(std::size_t(commands), false);
        std::vector<QJsonObject> ran;
        for (const QJsonObject& response : responses) {
            const int i = response["transaction"].toString().toInt();
            if (response["reason"] != QJsonValue("superseded")) {
                ran.push_back(response);
                continue;
            }
            SCOPED_TRACE(i);
            superseded[std::size_t(i)] = true;
            const Command& sent = plan[std::size_t(s)][std::size_t(i)];
            EXPECT_NE(sent.want, "TOGGLE") << "a TOGGLE is never dropped";
            bool overtaken = false;
            for (int j = i + 1; j < commands; ++j) {
                const Command& later = plan[std::size_t(s)][std::size_t(j)];
                overtaken = overtaken || (later.output == sent.output && later.want != "TOGGLE");
            }
            EXPECT_TRUE(overtaken) << "superseded by nothing newer";
            EXPECT_EQ(response["exit_status"], QJsonValue(75));
        }
        std::array<bool, 8> unit{};
        std::array<std::optional<bool>, 8> known{};
        int presses = 0;
        std::size_t next = 0;
        for (int i = 0; i < commands; ++i) {
            if (superseded[std::size_t(i)])
                continue;
            const Command& sent = plan[std::size_t(s)][std::size_t(i)];
            ASSERT_LT(next, ran.size());
            const QJsonObject& response = ran[next++];
            SCOPED_TRACE(i);
            ASSERT_EQ(response["transaction"], QJsonValue(QString::number(i))) << "in arrival order";
            const std::size_t n = std::size_t(sent.output - 1);
            int expectedPresses = 1;
            if (sent.want == "TOGGLE") {
                unit[n] = !unit[n];
            } else {
                const bool on = sent.want == "ON";
                // Known: pressed only when it differs. Unknown: a second press when the first shows
                // the unit held the wanted state already.
                expectedPresses = known[n] ? (*known[n] == on ? 0 : 1) : (unit[n] == on ? 2 : 1);
                unit[n] = on;
            }
            known[n] = unit[n];
            presses += expectedPresses;
            expectResponse(response,
                           {sent.output, sent.want.c_str(), unit[n] ? "ON" : "OFF", expectedPresses});
        }
        const int held = sims[std::size_t(s)]->outputs();
        const auto kept = probe->retained(st.root() + "/output/+");
        for (int n = 1; n <= 8; ++n) {
            const bool on = ((held >> (n - 1)) & 1) != 0;
            EXPECT_EQ(on, unit[std::size_t(n - 1)]) << n;
            EXPECT_EQ(kept.count(st.output(n)) ? kept.at(st.output(n)) : "", on ? "ON" : "OFF") << n;
        }
        EXPECT_EQ(sims[std::size_t(s)]->received().size(), presses) << "exactly the presses on the line";
    }
}

} // namespace
