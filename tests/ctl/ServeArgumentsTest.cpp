// serve's arguments and messages, in process: what it takes from the command line, the settings file and the
// broker, and what it publishes.
#include "Broker.h"
#include "CommandPump.h"
#include "Messages.h"
#include "ServeSettings.h"
#include "SetRequest.h"
#include "Topics.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using namespace velkast::ctl::serve;

namespace {

struct BrokerCase {
    const char* url;
    std::optional<Broker> broker;
};

void PrintTo(const BrokerCase& c, std::ostream* out)
{
    *out << c.url;
}

class Brokers : public ::testing::TestWithParam<BrokerCase> {};

TEST_P(Brokers, AreReadFromTheirAddress)
{
    const std::optional<Broker> broker = parseBroker(QString::fromUtf8(GetParam().url));
    EXPECT_EQ(broker, GetParam().broker);
    // Written back, it reads the same.
    if (broker) {
        EXPECT_EQ(parseBroker(broker->url()), broker);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Brokers,
    ::testing::Values(BrokerCase{"mqtt://127.0.0.1:1883", Broker{"127.0.0.1", 1883, false}},
                      BrokerCase{"mqtt://broker.local", Broker{"broker.local", 1883, false}},
                      BrokerCase{"mqtts://broker.local", Broker{"broker.local", 8883, true}},
                      BrokerCase{"mqtts://broker.local:8884", Broker{"broker.local", 8884, true}},
                      BrokerCase{"mqtt://[::1]:1884", Broker{"::1", 1884, false}},
                      BrokerCase{"mqtt://[::1]", Broker{"::1", 1883, false}},
                      BrokerCase{"http://broker.local", std::nullopt},
                      BrokerCase{"broker.local", std::nullopt}, BrokerCase{"mqtt://", std::nullopt},
                      BrokerCase{"mqtt://:1883", std::nullopt}, BrokerCase{"mqtt://host:", std::nullopt},
                      BrokerCase{"mqtt://host:0", std::nullopt},
                      BrokerCase{"mqtt://host:65536", std::nullopt},
                      BrokerCase{"mqtt://host:+1", std::nullopt},
                      BrokerCase{"mqtt://host:1883/path", std::nullopt},
                      BrokerCase{"mqtt://user:secret@host", std::nullopt},
                      BrokerCase{"mqtt://[::1", std::nullopt}, BrokerCase{"mqtt://[::1]x", std::nullopt}),
    [](const auto& c) { return std::to_string(c.index); });

TEST(StationId, IsOneTopicLevelOfAtMost64Characters)
{
    EXPECT_TRUE(isStationId(QStringLiteral("pump-house_2")));
    EXPECT_TRUE(isStationId(QString(64, u'a')));
    for (const QString& bad : {QString(), QString(65, u'a'), QStringLiteral("a/b"), QStringLiteral("a+"),
                               QStringLiteral("#"), QStringLiteral("a b"), QStringLiteral("ä")})
        EXPECT_FALSE(isStationId(bad)) << bad.toStdString();
}

// Every topic a station publishes or takes, with the output it concerns (0: none).
std::vector<std::pair<QString, int>> stationTopics(const Topics& topics)
{
    std::vector<std::pair<QString, int>> all{{topics.status(), 0},    {topics.link(), 0},
                                             {topics.setFilter(), 0}, {topics.response(), 0},
                                             {topics.state(), 0},     {topics.log(), 0}};
    for (int n = 1; n <= 8; ++n) {
        all.emplace_back(topics.output(n), 0);
        all.emplace_back(topics.set(n), n);
    }
    return all;
}

// Two stations on one broker must never hear each other's topics, nor a station two of its own.
TEST(Topics, LieBelowTheStationAndDiffer)
{
    const Topics topics(QStringLiteral("velkast"), QStringLiteral("north"), QStringLiteral("homeassistant"));
    const Topics other(QStringLiteral("velkast"), QStringLiteral("north-2"), QStringLiteral("homeassistant"));
    std::set<QString> seen;
    for (const auto& [topic, output] : stationTopics(topics)) {
        EXPECT_TRUE(topic.startsWith(QStringLiteral("velkast/north/"))) << topic.toStdString();
        EXPECT_TRUE(seen.insert(topic).second) << "twice: " << topic.toStdString();
    }
    for (const auto& [topic, output] : stationTopics(other))
        EXPECT_FALSE(seen.count(topic)) << "shared: " << topic.toStdString();
    std::set<QString> discovery;
    for (int n = 1; n <= 8; ++n) {
        EXPECT_TRUE(topics.discovery(n).startsWith(QStringLiteral("homeassistant/"))) << n;
        EXPECT_TRUE(discovery.insert(topics.discovery(n)).second) << n;
        EXPECT_FALSE(discovery.count(other.discovery(n))) << n;
    }
}

// Only the eight set topics command an output, each its own; any other topic, however close, is ignored.
TEST(Topics, OnlyTheEightSetTopicsNameAnOutput)
{
    const Topics topics(QStringLiteral("velkast"), QStringLiteral("north"), QStringLiteral("homeassistant"));
    for (const auto& [topic, output] : stationTopics(topics))
        EXPECT_EQ(topics.outputOfSet(topic), output ? std::optional<int>(output) : std::nullopt)
            << topic.toStdString();
    EXPECT_EQ(topics.outputOfSet(topics.discovery(3)), std::nullopt);
    for (const char* nearMiss :
         {"velkast/north/output/0/set", "velkast/north/output/9/set", "velkast/north/output/10/set",
          "velkast/north/output/03/set", "velkast/north/output/+3/set", "velkast/north/output/ 3/set",
          "velkast/north/output//set", "velkast/north/output/3", "velkast/north/output/3/SET",
          "velkast/north/output/3/set/x", "velkast/north/output/3//set", "velkast/north/outputs/3/set",
          "velkast/south/output/3/set", "velkast/north-2/output/3/set", "velkast/nort/output/3/set",
          "xvelkast/north/output/3/set", "/velkast/north/output/3/set", "velkast//north/output/3/set"})
        EXPECT_EQ(topics.outputOfSet(QString::fromUtf8(nearMiss)), std::nullopt) << nearMiss;
}

struct PayloadCase {
    const char* name;
    QByteArray payload;
    std::optional<SetRequest> request; // nothing: refused
};

void PrintTo(const PayloadCase& c, std::ostream* out)
{
    *out << c.name;
}

using Want = SetRequest::Want;

const PayloadCase payloadCases[] = {
    {"On", "ON", SetRequest{Want::On}},
    {"Off", "OFF", SetRequest{Want::Off}},
    {"Toggle", "TOGGLE", SetRequest{Want::Toggle}},
    {"AnyCaseAndBlanks", " on\n", SetRequest{Want::On}},
    {"Json", R"({"state":"OFF","transaction":"t-17"})", SetRequest{Want::Off, QStringLiteral("t-17")}},
    // A number comes back as the number it is.
    {"JsonTransactionANumber", R"({"state":"ON","transaction":7})", SetRequest{Want::On, 7}},
    {"JsonWithoutTransaction", R"({"state":"TOGGLE","other":1})", SetRequest{Want::Toggle}},
    {"UnknownWord", "MAYBE", std::nullopt},
    {"Empty", "", std::nullopt},
    {"MalformedJson", R"({"state":"ON")", std::nullopt},
    {"JsonArray", R"(["ON"])", std::nullopt},
    {"JsonWithoutState", R"({"transaction":"t"})", std::nullopt},
    {"JsonStateNotAString", R"({"state":1})", std::nullopt},
    {"JsonTransactionNeitherStringNorNumber", R"({"state":"ON","transaction":[7]})", std::nullopt},
    {"AtTheBound", QByteArray(R"({"state":"ON","transaction":")") + QByteArray(256 - 31, 'x') + R"("})",
     SetRequest{Want::On, QString(256 - 31, u'x')}},
    {"OverTheBound", QByteArray(R"({"state":"ON","transaction":")") + QByteArray(257 - 31, 'x') + R"("})",
     std::nullopt},
    {"NulBytes", QByteArray("ON\0", 3), std::nullopt},
};

class SetPayloads : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(SetPayloads, AskForAStateOrAreRefused)
{
    const PayloadCase& c = GetParam();
    const auto parsed = parseSetPayload(c.payload);
    if (c.request) {
        ASSERT_TRUE(std::holds_alternative<SetRequest>(parsed))
            << std::get<RefusedPayload>(parsed).why.toStdString();
        EXPECT_EQ(std::get<SetRequest>(parsed), *c.request);
    } else {
        ASSERT_TRUE(std::holds_alternative<RefusedPayload>(parsed));
        EXPECT_FALSE(std::get<RefusedPayload>(parsed).why.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetPayloads, ::testing::ValuesIn(payloadCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(Messages, DiscoveryMakesASwitchThatFollowsTheUnit)
{
    const Topics topics(QStringLiteral("velkast"), QStringLiteral("north"), QStringLiteral("homeassistant"));
    const QJsonObject config = discoveryConfig(topics, 2, QStringLiteral("1.0"));
    EXPECT_EQ(config["unique_id"].toString(), "velkast_north_2");
    EXPECT_EQ(config["command_topic"].toString(), "velkast/north/output/2/set");
    EXPECT_EQ(config["state_topic"].toString(), "velkast/north/output/2");
    EXPECT_EQ(config["payload_on"].toString(), "ON");
    EXPECT_EQ(config["payload_off"].toString(), "OFF");
    EXPECT_EQ(config["optimistic"], QJsonValue(false));
    EXPECT_EQ(config["availability_mode"].toString(), "all");
    const QJsonArray availability = config["availability"].toArray();
    ASSERT_EQ(availability.size(), 2);
    EXPECT_EQ(availability[0]["topic"].toString(), "velkast/north/status");
    EXPECT_EQ(availability[1]["topic"].toString(), "velkast/north/link");
    EXPECT_EQ(config["device"]["identifiers"].toArray(), QJsonArray{"velkast_north"});
    EXPECT_TRUE(config["device"]["name"].toString().contains("north"));
    EXPECT_EQ(config["device"]["sw_version"].toString(), "1.0");
}

// How the messages write what they are given. That serve gives them only what answer-backs confirm is
// ServeUnconfirmed's and ServeScripted's to show (ServeTest.cpp), against a real serve and radio.
TEST(Messages, StateAndResponseWriteUnknownAsNullAndTimesWithTheirOffset)
{
    EXPECT_EQ(statePayload(true), "ON");
    EXPECT_EQ(statePayload(false), "OFF");
    EXPECT_EQ(statePayload(std::nullopt), "None");

    velkast::protocol::OutputStates outputs{};
    outputs[0] = true;
    outputs[7] = false;
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-15T10:00:00.250Z"), Qt::ISODateWithMs);
    const QJsonObject state = stationStateMessage(outputs, true, at);
    EXPECT_EQ(state["outputs"]["1"].toString(), "ON");
    EXPECT_EQ(state["outputs"]["8"].toString(), "OFF");
    EXPECT_TRUE(state["outputs"]["4"].isNull());
    EXPECT_EQ(state["link"].toString(), "online");
    // One form for every time velkast-ctl writes, UTC included: the offset in digits.
    EXPECT_EQ(state["last_answer_back"].toString(), "2026-12-15T10:00:00.250+00:00");
    EXPECT_TRUE(stationStateMessage(outputs, false, std::nullopt)["last_answer_back"].isNull());
    // Local time with its offset from UTC, so that a reader elsewhere knows the moment.
    const QDateTime local = at.toLocalTime();
    EXPECT_EQ(QDateTime::fromString(stationStateMessage(outputs, true, local)["last_answer_back"].toString(),
                                    Qt::ISODateWithMs),
              at);
    EXPECT_NE(stationStateMessage(outputs, true, local)["last_answer_back"].toString().size(), 23);

    const QJsonObject unknown = responseMessage(Response{
        3, QStringLiteral("ON"), std::nullopt, 1, QStringLiteral("state_unknown"), 75, QStringLiteral("t")});
    EXPECT_TRUE(unknown["state"].isNull());
    EXPECT_EQ(unknown["confirmed"], QJsonValue(false));
    EXPECT_EQ(unknown["reason"].toString(), "state_unknown");
    EXPECT_EQ(unknown["exit_status"].toInt(), 75);
    EXPECT_EQ(unknown["transaction"].toString(), "t");
    const QJsonObject done = responseMessage(Response{3, QStringLiteral("OFF"), false, 0, {}, 0});
    EXPECT_EQ(done["state"].toString(), "OFF");
    EXPECT_EQ(done["confirmed"], QJsonValue(true));
    EXPECT_TRUE(done["reason"].isNull());
    EXPECT_FALSE(done.contains("transaction"));
    EXPECT_EQ(responseMessage(Response{3, QStringLiteral("OFF"), false, 0, {}, 0, 7.5})["transaction"],
              QJsonValue(7.5));
}

TEST(CommandPump, KeepsOrderAndRefusesTheOverflow)
{
    // Each job known by its one command's output.
    const auto job = [](int n) { return PendingJob{{PendingCommand{n, SetRequest{}}}, {}}; };
    const auto next = [](CommandPump& pump) {
        const std::optional<PendingJob> taken = pump.take();
        return taken ? std::optional<int>(taken->commands.front().output) : std::nullopt;
    };
    CommandPump pump;
    for (int i = 0; i < int(CommandPump::capacity); ++i)
        ASSERT_TRUE(pump.push(job(i)));
    EXPECT_FALSE(pump.push(job(99)));
    EXPECT_EQ(next(pump), 0);
    EXPECT_TRUE(pump.push(job(100)));
    for (int i = 1; i < int(CommandPump::capacity); ++i)
        EXPECT_EQ(next(pump), i);
    EXPECT_EQ(next(pump), 100);
    EXPECT_EQ(next(pump), std::nullopt);
}

} // namespace

// ---- the settings: command line, [Mqtt] section, password ---------------------------------------

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

} // namespace

TEST(ServeSettings, TheCommandLineWinsAndTheSectionFillsIn)
{
    const ServeArguments section =
        argumentsFromSection({"mqtts://site-broker", "hall", "velkast", "secrets/pw", "ca.pem", "", "ha"},
                             QStringLiteral("/opt/v"));
    EXPECT_EQ(section.passwordFile, QStringLiteral("/opt/v/secrets/pw")); // beside the settings file
    EXPECT_EQ(section.caFile, QStringLiteral("/opt/v/ca.pem"));
    EXPECT_EQ(section.baseTopic, std::nullopt); // empty: not given

    ServeArguments commandLine;
    commandLine.station = QStringLiteral("yard");
    commandLine.caFile = QStringLiteral("/etc/ca.pem");
    const ServeArguments arguments = merged(commandLine, section);
    EXPECT_EQ(arguments.station, QStringLiteral("yard"));
    EXPECT_EQ(arguments.caFile, QStringLiteral("/etc/ca.pem"));
    EXPECT_EQ(arguments.broker, QStringLiteral("mqtts://site-broker"));
    EXPECT_EQ(arguments.discoveryPrefix, QStringLiteral("ha"));
}

TEST(ServeSettings, ThePasswordIsTheFilesFirstLineElseTheVariable)
{
    QTemporaryDir dir;
    ServeArguments arguments;
    arguments.station = QStringLiteral("s1");
    arguments.username = QStringLiteral("u");
    arguments.passwordFile = writeFile(dir, QStringLiteral("pw"), "pa ss\r\nsecond line\n");
    auto settings = std::get<ServeSettings>(resolveSettings(arguments, QByteArray("from-variable")));
    EXPECT_EQ(settings.password, QByteArray("pa ss"));
    EXPECT_EQ(settings.broker, (Broker{"127.0.0.1", 1883, false}));
    EXPECT_EQ(settings.baseTopic, "velkast");
    EXPECT_EQ(settings.discoveryPrefix, "homeassistant");

    arguments.passwordFile.reset();
    settings = std::get<ServeSettings>(resolveSettings(arguments, QByteArray("from-variable")));
    EXPECT_EQ(settings.password, QByteArray("from-variable"));
    settings = std::get<ServeSettings>(resolveSettings(arguments, std::nullopt));
    EXPECT_EQ(settings.password, std::nullopt);
}

TEST(ServeSettings, EachMistakeNamesWhatIsWrong)
{
    QTemporaryDir dir;
    const QString ca = writeFile(dir, QStringLiteral("ca.pem"), "x");
    const auto base = [] {
        ServeArguments arguments;
        arguments.station = QStringLiteral("s1");
        return arguments;
    };
    const struct {
        const char* name;
        std::function<void(ServeArguments&)> change;
        std::optional<QByteArray> variable;
        const char* fault;
    } cases[] = {
        {"NoStation", [](ServeArguments& w) { w.station.reset(); }, {}, "--station"},
        {"StationWithASlash", [](ServeArguments& w) { w.station = "a/b"; }, {}, "--station"},
        {"StationTooLong", [](ServeArguments& w) { w.station = QString(65, u'a'); }, {}, "--station"},
        {"BrokerOtherScheme", [](ServeArguments& w) { w.broker = "http://x"; }, {}, "--broker"},
        {"BaseTopicWildcard", [](ServeArguments& w) { w.baseTopic = "a/+"; }, {}, "--base-topic"},
        {"BaseTopicEmptyLevel", [](ServeArguments& w) { w.baseTopic = "a//b"; }, {}, "--base-topic"},
        {"BaseTopicBrokersOwn", [](ServeArguments& w) { w.baseTopic = "$SYS"; }, {}, "--base-topic"},
        {"PrefixWildcard", [](ServeArguments& w) { w.discoveryPrefix = "#"; }, {}, "--discovery-prefix"},
        {"PasswordWithoutUser", [](ServeArguments&) {}, QByteArray("pw"), "--username"},
        {"PasswordFileMissing",
         [](ServeArguments& w) {
             w.username = "u";
             w.passwordFile = "/nonexistent/pw";
         },
         {},
         "password file"},
        {"CaFileWithoutTls", [&](ServeArguments& w) { w.caFile = ca; }, {}, "TLS"},
        {"CaFileMissing",
         [](ServeArguments& w) {
             w.broker = "mqtts://x";
             w.caFile = "/nonexistent/ca.pem";
         },
         {},
         "no such CA file"},
        {"NothingToServe", [](ServeArguments& w) { w.mqttEnabled = "false"; }, {}, "--modbus"},
        {"EnabledNotABoolean", [](ServeArguments& w) { w.mqttEnabled = "maybe"; }, {}, "Enabled"},
        {"ModbusPortZero", [](ServeArguments& w) { w.modbusListen = "0"; }, {}, "--modbus"},
        {"ModbusPortTooHigh", [](ServeArguments& w) { w.modbusListen = "127.0.0.1:65536"; }, {}, "--modbus"},
        {"ModbusIpv6WithoutBrackets", [](ServeArguments& w) { w.modbusListen = "::1:502"; }, {}, "--modbus"},
        {"ModbusEmptyHost", [](ServeArguments& w) { w.modbusListen = ":502"; }, {}, "--modbus"},
        {"ModbusAllowWithoutModbus", [](ServeArguments& w) { w.modbusAllow = "127.0.0.1"; }, {}, "--modbus"},
        {"ModbusAllowAName",
         [](ServeArguments& w) {
             w.modbusListen = "1502";
             w.modbusAllow = "plc.local";
         },
         {},
         "--modbus-allow"},
        {"ModbusAllowPrefixTooLong",
         [](ServeArguments& w) {
             w.modbusListen = "1502";
             w.modbusAllow = "10.0.0.0/33";
         },
         {},
         "--modbus-allow"},
        {"ModbusUnitTooHigh",
         [](ServeArguments& w) {
             w.modbusListen = "1502";
             w.modbusUnit = "256";
         },
         {},
         "--modbus-unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeArguments arguments = base();
        c.change(arguments);
        const auto resolved = resolveSettings(arguments, c.variable);
        ASSERT_TRUE(std::holds_alternative<SettingsFault>(resolved));
        EXPECT_TRUE(std::get<SettingsFault>(resolved).message.contains(QLatin1String(c.fault)))
            << std::get<SettingsFault>(resolved).message.toStdString();
    }
}

TEST(ServeSettings, ModbusListensWhereAskedAndMqttMayBeLeftOut)
{
    const struct {
        const char* listen;
        const char* host;
        quint16 port;
        const char* address;
    } listens[] = {
        {"1502", "127.0.0.1", 1502, "127.0.0.1:1502"},
        {"0.0.0.0:502", "0.0.0.0", 502, "0.0.0.0:502"},
        {"[::1]:1502", "::1", 1502, "[::1]:1502"},
        {"plc-gateway:1502", "plc-gateway", 1502, "plc-gateway:1502"},
    };
    for (const auto& c : listens) {
        SCOPED_TRACE(c.listen);
        const std::optional<ModbusSettings> modbus = parseModbusListen(QString::fromLatin1(c.listen));
        ASSERT_TRUE(modbus);
        EXPECT_EQ(modbus->host, QLatin1String(c.host));
        EXPECT_EQ(modbus->port, c.port);
        EXPECT_EQ(modbus->address(), QLatin1String(c.address));
    }

    // From the sections: Modbus alone needs no station name and no broker.
    std::array<QString, mqttKeys.size()> mqttValues;
    mqttValues.back() = QStringLiteral("false"); // Enabled
    const ServeArguments section = argumentsFromSection(
        mqttValues, QStringLiteral("/opt/v"),
        {QStringLiteral("0.0.0.0:502"), QStringLiteral("10.1.0.0/16, 192.0.2.7"), QStringLiteral("3")});
    const auto resolved = resolveSettings(section, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ServeSettings>(resolved))
        << std::get<SettingsFault>(resolved).message.toStdString();
    const ServeSettings& settings = std::get<ServeSettings>(resolved);
    EXPECT_FALSE(settings.mqtt);
    ASSERT_TRUE(settings.modbus);
    EXPECT_EQ(settings.modbus->address(), QStringLiteral("0.0.0.0:502"));
    EXPECT_EQ(settings.modbus->unit, quint8(3));
    ASSERT_EQ(settings.modbus->allow.size(), 2u);

    // The command line's --modbus wins over Listen, and MQTT stays on unless it is turned off.
    ServeArguments commandLine;
    commandLine.station = QStringLiteral("hall");
    commandLine.modbusListen = QStringLiteral("1502");
    commandLine.mqttEnabled = QStringLiteral("true");
    const auto both = std::get<ServeSettings>(resolveSettings(merged(commandLine, section), std::nullopt));
    EXPECT_TRUE(both.mqtt);
    EXPECT_EQ(both.modbus->address(), QStringLiteral("127.0.0.1:1502"));
    EXPECT_EQ(both.modbus->unit, quint8(3));
}

TEST(ModbusClients, OnlyTheAllowedNetworksAreLetIn)
{
    using namespace velkast::ctl::serve::modbus;
    const auto networks = parseClientNetworks(" 10.1.0.0/16 ,192.0.2.7, fe80::/10, ::1");
    ASSERT_TRUE(networks);
    const struct {
        const char* client;
        bool in;
    } cases[] = {
        {"10.1.200.3", true},      {"10.2.0.1", false}, {"192.0.2.7", true}, {"192.0.2.8", false},
        {"::ffff:10.1.0.9", true}, {"fe80::1", true},   {"fec0::1", false},  {"::1", true},
        {"127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        const auto client = parseClientAddress(c.client);
        ASSERT_TRUE(client);
        EXPECT_EQ(allowed(*networks, *client), c.in);
    }
    EXPECT_TRUE(allowed({}, *parseClientAddress("203.0.113.1"))); // no list: everyone
    EXPECT_EQ(formatClientAddress(*parseClientAddress("::ffff:192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(formatClientAddress(*parseClientAddress("fe80::1:0")), "fe80:0:0:0:0:0:1:0");
    for (const char* bad :
         {"", "10.0.0", "10.0.0.256", "010.0.0.1", "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::", "::g",
          "10.0.0.0/", "10.0.0.0/33", "::/129", "a b", "10.0.0.1,"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseClientNetworks(bad));
    }
}
