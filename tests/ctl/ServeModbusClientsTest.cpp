// velkast-ctl serve's Modbus TCP face through the clients people use: mbpoll, pymodbus's synchronous
// client and Node-RED with node-red-contrib-modbus, each in a process of its own on a free port of
// 127.0.0.1, with the simulated radio module on the other side. Every state a client reads is held
// against what the unit really held then (velkast-sim's --history).
#include "BrokerSupport.h"
#include "CtlProgram.h"
#include "Loopback.h"
#include "MbpollClient.h"
#include "NodeRedClient.h"
#include "PymodbusClient.h"
#include "ServeProcess.h"
#include "Simulator.h"
#include "WeatherRun.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace velkast;
using namespace std::chrono_literals;

namespace {

using test::ModbusClient;
using test::ModbusReply;

enum class Client { Mbpoll, Pymodbus, NodeRed };

const char* nameOf(Client client)
{
    switch (client) {
    case Client::Mbpoll:
        return "Mbpoll";
    case Client::Pymodbus:
        return "Pymodbus";
    case Client::NodeRed:
        return "NodeRed";
    }
    return "";
}

void PrintTo(Client client, std::ostream* out)
{
    *out << nameOf(client);
}

std::string whyUnavailable(Client client)
{
    switch (client) {
    case Client::Mbpoll:
        return test::MbpollClient::whyUnavailable();
    case Client::Pymodbus:
        return test::PymodbusClient::whyUnavailable();
    case Client::NodeRed:
        return test::NodeRedClient::whyUnavailable();
    }
    return {};
}

std::unique_ptr<ModbusClient> connect(Client client, const test::ModbusServer& server)
{
    switch (client) {
    case Client::Mbpoll:
        return std::make_unique<test::MbpollClient>(server);
    case Client::Pymodbus:
        return std::make_unique<test::PymodbusClient>(server);
    case Client::NodeRed:
        return std::make_unique<test::NodeRedClient>(server);
    }
    return nullptr;
}

// The map, 0-based as on the wire.
constexpr std::size_t registerCount = 18;
constexpr std::size_t statesRegister = 0;
constexpr std::size_t knownRegister = 1;
constexpr std::size_t answerBackAgeRegister = 2;
constexpr std::size_t linkRegister = 3;
constexpr std::size_t firstCommandRegister = 10;
constexpr int confirmed = 2;
constexpr int noAnswerBackYet = 65535;
constexpr int exitStatusOfFailure = 75; // refused and state_unknown alike
constexpr int gatewayTargetFailedToRespond = 0x0B;

// A state a client was given, and when.
struct Said {
    int output;
    bool on;
    long long from;
    long long to;
    std::string what;
};

class ServeModbusTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (!HasFailure())
            return;
        if (serve)
            std::cerr << serve->describe().toStdString() << "\n";
        if (client)
            std::cerr << "--- the client ---\n" << client->log() << "\n";
        std::cerr << "--- the unit's history ---\n" << test::readWholeFile(historyPath()) << "\n";
    }

    std::string historyPath() const { return folder.filePath(QStringLiteral("history")).toStdString(); }

    // The simulator, serve with its Modbus face on a free port, and the client connected to it.
    void start(Client kind, const QStringList& simOptions = {}, const QStringList& serveOptions = {})
    {
        sim = std::make_unique<test::Simulator>(
            QStringList{"--history", QString::fromStdString(historyPath())} + simOptions);
        ctl.settings({{3, sim->link()}});
        server.port = test::freeLoopbackPort();
        serve =
            std::make_unique<test::Serve>(ctl, QStringList{"--port", "COM3", "--no-mqtt", "--modbus",
                                                           QStringLiteral("127.0.0.1:%1").arg(server.port)} +
                                                   serveOptions);
        ASSERT_TRUE(listening()) << "serve does not listen on port " << server.port;
        client = connect(kind, server);
    }

    // Waits until serve takes connections on its port.
    bool listening()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && serve->running()) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = test::loopback(server.port);
            const bool connected =
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (connected)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Every state said, held against the unit's history: the unit had it all the time from the
    // request to its answer.
    void expectHeldByTheUnit()
    {
        const test::UnitHistory history(test::readWholeFile(historyPath()));
        for (const Said& state : said) {
            EXPECT_EQ(history.isOn(state.output, state.from), state.on)
                << state.what << ": output " << state.output << " when it was asked";
            EXPECT_EQ(history.isOn(state.output, state.to), state.on)
                << state.what << ": output " << state.output << " when it was answered";
        }
    }

    QTemporaryDir folder;
    test::CtlProgram ctl;
    test::ModbusServer server;
    std::unique_ptr<test::Simulator> sim;
    std::unique_ptr<test::Serve> serve;
    std::unique_ptr<ModbusClient> client;
    std::vector<Said> said;
};

// ---- switch, read back, and a write the unit did not confirm ---------------------------------------

struct Unconfirmed {
    const char* name;
    QStringList simOptions;
    QStringList serveOptions;
    int exception; // what the write is answered with
    bool unitActs; // whether the unit switched all the same
};

void PrintTo(const Unconfirmed& c, std::ostream* out)
{
    *out << c.name;
}

const Unconfirmed unconfirmedCases[] = {
    // NG from the module, and no second try: the unit did not act.
    {"Refused", {"--refuse-first", "1"}, {"--retries", "0"}, 0x04, false},
    // The unit switched and its answer-back was lost: nobody can tell the state.
    {"NoAnswerBack", {"--drop-first", "1"}, {}, 0x0B, true},
};

class ServeModbusClients : public ServeModbusTest,
                           public ::testing::WithParamInterface<std::tuple<Client, Unconfirmed>> {};

TEST_P(ServeModbusClients, SwitchReadBackAndNoConfirmation)
{
    const auto& [kind, c] = GetParam();
    if (const std::string why = whyUnavailable(kind); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(start(kind, c.simOptions, c.serveOptions));

    // Output 2 (coil address 1): the write the unit does not confirm. Its state stays unknown, so its
    // coil cannot be read.
    const ModbusReply unconfirmed = client->writeCoil(1, true);
    ASSERT_EQ(unconfirmed.exception, c.exception) << unconfirmed;
    EXPECT_EQ(sim->isOn(2), c.unitActs);
    for (const auto& [address, count] : {std::pair{1, 1}, std::pair{0, 8}}) {
        const ModbusReply coils = client->readCoils(address, count);
        EXPECT_EQ(coils.exception, gatewayTargetFailedToRespond) << address << "+" << count << ": " << coils;
    }

    // Output 5 (coil address 4) on and off, each read back from the coil and from both register tables.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        const ModbusReply write = client->writeCoil(4, on);
        ASSERT_TRUE(write.ok()) << write;
        EXPECT_EQ(write.values, std::vector<int>{on});
        said.push_back(
            {5, on, write.receivedMicros, write.receivedMicros, "the write's confirmation " + write.said});

        const ModbusReply coil = client->readCoils(4, 1);
        ASSERT_TRUE(coil.ok()) << coil;
        ASSERT_EQ(coil.values.size(), 1u) << coil;
        EXPECT_EQ(coil.values[0], int(on)) << coil;
        said.push_back({5, coil.values[0] != 0, coil.sentMicros, coil.receivedMicros, "coil 5 " + coil.said});

        const ModbusReply input = client->readInputRegisters(0, int(registerCount));
        const ModbusReply holding = client->readHoldingRegisters(0, int(registerCount));
        for (const ModbusReply* registers : {&input, &holding}) {
            ASSERT_TRUE(registers->ok()) << *registers;
            ASSERT_EQ(registers->values.size(), registerCount) << *registers;
            const std::vector<int>& r = registers->values;
            SCOPED_TRACE(registers->said);
            EXPECT_EQ(r[knownRegister], 1 << 4) << "only output 5 known";
            EXPECT_EQ(r[statesRegister] & ~r[knownRegister], 0) << "an unknown state reads 0";
            for (int n = 1; n <= 8; ++n) {
                if (r[knownRegister] >> (n - 1) & 1)
                    said.push_back({n, (r[statesRegister] >> (n - 1) & 1) != 0, registers->sentMicros,
                                    registers->receivedMicros, "register 0 " + registers->said});
            }
            EXPECT_LT(r[answerBackAgeRegister], 60) << "output 5's answer-back came just now";
            EXPECT_EQ(r[linkRegister], 1);
            for (std::size_t i = 4; i < firstCommandRegister; ++i)
                EXPECT_EQ(r[i], 0) << "register " << i;
            for (int n = 1; n <= 8; ++n) {
                const int expected = n == 5 ? confirmed : n == 2 ? exitStatusOfFailure : 0;
                EXPECT_EQ(r[firstCommandRegister + std::size_t(n) - 1], expected)
                    << "output " << n << "'s last command";
            }
        }
    }
    EXPECT_EQ(sim->outputs(), c.unitActs ? 0x02 : 0x00);
    expectHeldByTheUnit();
}

INSTANTIATE_TEST_SUITE_P(Clients, ServeModbusClients,
                         ::testing::Combine(::testing::Values(Client::Mbpoll, Client::Pymodbus,
                                                              Client::NodeRed),
                                            ::testing::ValuesIn(unconfirmedCases)),
                         [](const auto& testCase) {
                             return std::string(nameOf(std::get<0>(testCase.param))) + "_" +
                                    std::get<1>(testCase.param).name;
                         });

// ---- before any command ---------------------------------------------------------------------------

// Every output unknown, no answer-back yet; and the device identification, which only pymodbus of the
// three asks for.
TEST_F(ServeModbusTest, PymodbusBeforeAnyCommandAndTheDeviceIdentification)
{
    if (const std::string why = whyUnavailable(Client::Pymodbus); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(start(Client::Pymodbus));
    auto& pymodbus = static_cast<test::PymodbusClient&>(*client);

    const ModbusReply registers = client->readInputRegisters(0, int(registerCount));
    ASSERT_TRUE(registers.ok()) << registers;
    std::vector<int> expected(registerCount, 0);
    expected[answerBackAgeRegister] = noAnswerBackYet;
    expected[linkRegister] = 1;
    EXPECT_EQ(registers.values, expected) << registers;
    for (int address = 0; address < 8; ++address) {
        const ModbusReply coil = client->readCoils(address, 1);
        EXPECT_EQ(coil.exception, gatewayTargetFailedToRespond) << address << ": " << coil;
    }

    std::map<int, std::string> objects;
    const ModbusReply identity = pymodbus.identify(1, objects);
    ASSERT_TRUE(identity.ok()) << identity;
    EXPECT_EQ(objects[0], "Velkast") << identity;
    EXPECT_FALSE(objects[1].empty()) << identity;
    EXPECT_FALSE(objects[2].empty()) << identity;
    EXPECT_TRUE(sim->received().isEmpty()) << "nothing went on the line";
}

} // namespace
