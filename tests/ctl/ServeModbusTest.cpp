// velkast-ctl serve's Modbus TCP face end to end: serve with --no-mqtt --modbus on a free port of
// 127.0.0.1, the simulated radio module on a pseudo-terminal with its history, and the test's own
// clients: libmodbus's, and raw sockets for what no well-behaved client sends. Every state a reply gives
// is held against what the unit held when the reply came.
#include "BrokerSupport.h"
#include "CtlProgram.h"
#include "ServeProcess.h"
#include "SimulatorProcess.h"
#include "WeatherRun.h"

#include <modbus.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace velkast;
using namespace std::chrono_literals;

namespace {

long long nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A libmodbus client of 127.0.0.1:port that waits long enough for the slowest set.
struct ModbusDeleter {
    void operator()(modbus_t* context) const
    {
        modbus_close(context);
        modbus_free(context);
    }
};
using Client = std::unique_ptr<modbus_t, ModbusDeleter>;

Client connectClient(int port, int unit = 1)
{
    Client client(modbus_new_tcp("127.0.0.1", port));
    modbus_set_response_timeout(client.get(), 8, 0);
    modbus_set_slave(client.get(), unit);
    if (modbus_connect(client.get()) != 0)
        return nullptr;
    return client;
}

// A plain TCP connection, for bytes no library would send.
class RawClient {
public:
    explicit RawClient(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(socket_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void send(const std::vector<std::uint8_t>& bytes) const
    {
        EXPECT_EQ(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // What arrives within `wait`; `closed` is set when the server ended the connection.
    std::vector<std::uint8_t> receive(std::chrono::milliseconds wait, bool* closed = nullptr) const
    {
        return receiveUntil(wait, closed, false);
    }
    // One whole frame, or what came of it within `wait`.
    std::vector<std::uint8_t> receiveFrame(std::chrono::milliseconds wait = 2000ms) const
    {
        return receiveUntil(wait, nullptr, true);
    }

private:
    std::vector<std::uint8_t> receiveUntil(std::chrono::milliseconds wait, bool* closed, bool oneFrame) const
    {
        std::vector<std::uint8_t> bytes;
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (oneFrame && bytes.size() >= 7 && bytes.size() >= 6u + std::size_t(bytes[4] << 8 | bytes[5]))
                return bytes;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd fd{socket_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0)
                return bytes;
            std::uint8_t buffer[512];
            const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
            if (count <= 0) {
                if (closed)
                    *closed = true;
                return bytes;
            }
            bytes.insert(bytes.end(), buffer, buffer + count);
        }
    }

    int socket_;
    bool connected_ = false;
};

std::vector<std::uint8_t> frame(std::uint16_t transaction, std::uint8_t unit,
                                const std::vector<std::uint8_t>& pdu)
{
    const std::size_t length = pdu.size() + 1;
    std::vector<std::uint8_t> bytes(7 + pdu.size());
    bytes[0] = std::uint8_t(transaction >> 8);
    bytes[1] = std::uint8_t(transaction);
    bytes[4] = std::uint8_t(length >> 8);
    bytes[5] = std::uint8_t(length);
    bytes[6] = unit;
    std::copy(pdu.begin(), pdu.end(), bytes.begin() + 7);
    return bytes;
}

const std::vector<std::uint8_t> readRegisters01{0x04, 0x00, 0x00, 0x00, 0x02};

// One station: the simulator with its history, and serve answering Modbus alone.
class ServeModbus : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& simulator, const QStringList& serveArguments = {})
    {
        link_ = folder_.filePath("radio").toStdString();
        history_ = folder_.filePath("history").toStdString();
        std::vector<std::string> arguments{"--history", history_};
        arguments.insert(arguments.end(), simulator.begin(), simulator.end());
        arguments.push_back(link_);
        sim_ = std::make_unique<test::SimulatorProcess>(arguments);
        sim_->awaitReady(link_);
        ctl_.settings({});
        port_ = test::freeLoopbackPort();
        serve_ = std::make_unique<test::Serve>(
            ctl_, QStringList{"--port", QString::fromStdString(link_), "--no-mqtt", "--modbus",
                              QStringLiteral("127.0.0.1:%1").arg(port_), "--timeout", "0.5"} +
                      serveArguments);
        for (int tries = 0; tries < 100 && !RawClient(port_).connected(); ++tries)
            std::this_thread::sleep_for(50ms);
    }

    void TearDown() override
    {
        if (serve_) {
            EXPECT_TRUE(serve_->running()) << serve_->describe().toStdString();
            if (HasFailure())
                std::cerr << serve_->describe().toStdString() << "\n";
        }
    }

    test::UnitHistory history() const
    {
        std::ifstream in(history_);
        std::ostringstream text;
        text << in.rdbuf();
        return test::UnitHistory(text.str());
    }

    std::string historyText() const
    {
        std::ifstream in(history_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Reads coils 1 to 8 and registers 1 and 2, and holds every state they give against the unit's at
    // the reply's arrival. The number of states given.
    int expectReadsHeld(modbus_t* client, const char* when)
    {
        SCOPED_TRACE(when);
        int said = 0;
        std::uint8_t coils[8]{};
        const int read = modbus_read_bits(client, 0, 8, coils);
        const long long coilsAt = nowMicros();
        std::uint16_t registers[2]{};
        EXPECT_EQ(modbus_read_input_registers(client, 0, 2, registers), 2) << modbus_strerror(errno);
        const long long registersAt = nowMicros();
        const test::UnitHistory unit = history();
        if (read == 8) {
            for (int n = 1; n <= 8; ++n) {
                EXPECT_EQ(coils[n - 1] != 0, unit.isOn(n, coilsAt)) << "coil " << n;
                ++said;
            }
        } else {
            // Unknown outputs: then the known mask says so.
            EXPECT_EQ(errno, EMBXGTAR) << modbus_strerror(errno);
            EXPECT_NE(registers[1], 0xFF);
        }
        for (int n = 1; n <= 8; ++n) {
            const unsigned bit = 1u << (n - 1);
            if (registers[1] & bit) {
                EXPECT_EQ((registers[0] & bit) != 0, unit.isOn(n, registersAt)) << "register bit " << n;
                ++said;
            } else {
                EXPECT_EQ(registers[0] & bit, 0u) << "an unknown output reads as 0 in the states";
            }
        }
        return said;
    }

    QTemporaryDir folder_;
    std::string link_;
    std::string history_;
    std::unique_ptr<test::SimulatorProcess> sim_;
    test::CtlProgram ctl_;
    int port_ = 0;
    std::unique_ptr<test::Serve> serve_;
};

TEST_F(ServeModbus, AWriteIsAnsweredOnlyOnceTheUnitConfirmedIt)
{
    start({});
    const Client client = connectClient(port_);
    ASSERT_TRUE(client);
    // Nothing is known before the first command: the protocol has no query.
    std::uint8_t coil = 0;
    EXPECT_EQ(modbus_read_bits(client.get(), 0, 1, &coil), -1);
    EXPECT_EQ(errno, EMBXGTAR);
    std::uint8_t inputs[9]{};
    ASSERT_EQ(modbus_read_input_bits(client.get(), 0, 9, inputs), 9);
    EXPECT_EQ(std::vector<std::uint8_t>(inputs, inputs + 9),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1}));

    ASSERT_EQ(modbus_write_bit(client.get(), 0, 1), 1) << modbus_strerror(errno);
    EXPECT_TRUE(history().isOn(1, nowMicros()));
    // Several coils in one write, in order; "off" of an unknown output is reached too.
    const std::uint8_t values[3] = {1, 0, 1};
    ASSERT_EQ(modbus_write_bits(client.get(), 1, 3, values), 3) << modbus_strerror(errno);
    const long long at = nowMicros();
    const test::UnitHistory unit = history();
    EXPECT_TRUE(unit.isOn(2, at));
    EXPECT_FALSE(unit.isOn(3, at));
    EXPECT_TRUE(unit.isOn(4, at));
    EXPECT_GE(expectReadsHeld(client.get(), "after the writes"), 4);

    // Each output's last command, and the registers as holding registers too.
    std::uint16_t commands[8]{};
    ASSERT_EQ(modbus_read_registers(client.get(), 10, 8, commands), 8);
    EXPECT_EQ(std::vector<std::uint16_t>(commands, commands + 8),
              (std::vector<std::uint16_t>{2, 2, 2, 2, 0, 0, 0, 0}));
    // Writing the state an output holds sends nothing.
    const std::size_t before = historyText().size();
    ASSERT_EQ(modbus_write_bit(client.get(), 0, 1), 1);
    EXPECT_EQ(historyText().size(), before);
}

TEST_F(ServeModbus, AWriteTheUnitDidNotConfirmGetsItsException)
{
    const struct {
        const char* name;
        std::vector<std::string> simulator;
        int error;
        std::uint16_t status; // output 1's last command
    } cases[] = {
        {"Refused", {"--refuse"}, EMBXSFAIL, 75},
        {"NoAnswerBack", {"--drop", "1"}, EMBXGTAR, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_.reset();
        sim_.reset();
        start(c.simulator);
        const Client client = connectClient(port_);
        ASSERT_TRUE(client);
        EXPECT_EQ(modbus_write_bit(client.get(), 0, 1), -1);
        EXPECT_EQ(errno, c.error) << modbus_strerror(errno);
        std::uint16_t status = 0;
        ASSERT_EQ(modbus_read_input_registers(client.get(), 10, 1, &status), 1);
        EXPECT_EQ(status, c.status);
        expectReadsHeld(client.get(), c.name);
    }
}

TEST_F(ServeModbus, AClientGoneWhileItsWriteWaitsLosesItsReplyAndNothingElse)
{
    // The first answer-back comes 1.5 s late: the write waits that long for its verdict.
    start({"--late", "1500"}, {"--timeout", "3"});
    {
        RawClient leaving(port_);
        ASSERT_TRUE(leaving.connected());
        leaving.send(frame(0x0101, 1, {0x05, 0x00, 0x00, 0xFF, 0x00}));
        std::this_thread::sleep_for(100ms);
    }
    // The next client most likely gets the socket the first one had: it must get its own replies only.
    RawClient next(port_);
    ASSERT_TRUE(next.connected());
    std::vector<std::uint8_t> received;
    for (std::uint16_t transaction = 0x0200; transaction < 0x0214; ++transaction) {
        std::this_thread::sleep_for(100ms);
        next.send(frame(transaction, 1, readRegisters01));
        const std::vector<std::uint8_t> reply = next.receiveFrame();
        ASSERT_EQ(reply.size(), 13u) << "a reply of 13 bytes, nothing more";
        EXPECT_TRUE(next.receive(20ms).empty()) << "more than its own reply";
        EXPECT_EQ(reply[0] << 8 | reply[1], transaction);
        EXPECT_EQ(reply[7], 0x04);
    }
    EXPECT_TRUE(next.receive(2000ms).empty()) << "the write's reply reached another client";
    // The write ran to its verdict.
    const Client client = connectClient(port_);
    std::uint8_t coil = 0;
    ASSERT_EQ(modbus_read_bits(client.get(), 0, 1, &coil), 1) << modbus_strerror(errno);
    EXPECT_EQ(coil, 1);
    EXPECT_TRUE(history().isOn(1, nowMicros()));
}

TEST_F(ServeModbus, BadClientsLeaveTheOthersAndTheLineAlone)
{
    start({});
    const Client good = connectClient(port_);
    ASSERT_TRUE(good);
    std::uint16_t registers[2]{};

    // Stalled mid-frame, and connections up to the bound and beyond.
    RawClient stalled(port_);
    stalled.send({0x00, 0x01, 0x00});
    {
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int i = 0; i < 60; ++i)
            flood.push_back(std::make_unique<RawClient>(port_));
        EXPECT_EQ(modbus_read_input_registers(good.get(), 0, 2, registers), 2) << modbus_strerror(errno);
        // Past the bound, a connection is ended at once.
        bool closed = false;
        flood.back()->receive(1000ms, &closed);
        EXPECT_TRUE(closed);
    }
    std::this_thread::sleep_for(200ms);

    // A header that cannot be Modbus ends that connection, and only that one.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } broken[] = {
        {"ProtocolId", {0x00, 0x01, 0x00, 0x01, 0x00, 0x06, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01}},
        {"LengthZero", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"LengthTooLong", {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x04}},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        RawClient client(port_);
        client.send(b.bytes);
        bool closed = false;
        EXPECT_TRUE(client.receive(2000ms, &closed).empty());
        EXPECT_TRUE(closed);
    }

    // 1 000 random frames: every one gets a reply or an exception, and none of them a write. The
    // function codes of writes are left out, so that a random one that happened to be valid does not
    // reach the line.
    RawClient random(port_);
    std::mt19937 generator(7);
    int replies = 0;
    for (std::uint16_t i = 0; i < 1000; ++i) {
        std::vector<std::uint8_t> pdu(1 + generator() % 12);
        for (std::uint8_t& byte : pdu)
            byte = std::uint8_t(generator());
        if (i % 2 == 0)
            pdu[0] = std::uint8_t(1 + generator() % 4); // mostly reads, some of them well-formed
        if (pdu[0] == 0x05 || pdu[0] == 0x0F)
            pdu[0] = 0x04;
        random.send(frame(i, std::uint8_t(generator()), pdu));
        const std::vector<std::uint8_t> reply = random.receiveFrame();
        ASSERT_GE(reply.size(), 9u) << "frame " << i;
        EXPECT_EQ(reply[0] << 8 | reply[1], i);
        ++replies;
    }
    EXPECT_EQ(replies, 1000);
    EXPECT_EQ(modbus_read_input_registers(good.get(), 0, 2, registers), 2) << modbus_strerror(errno);
    EXPECT_EQ(historyText().find("command"), std::string::npos) << historyText();
}

TEST_F(ServeModbus, OnlyTheAllowedClientsAndTheUnitIdAreAnswered)
{
    start({}, {"--modbus-unit", "7"});
    Client other = connectClient(port_, 1);
    ASSERT_TRUE(other);
    std::uint16_t registers[2]{};
    EXPECT_EQ(modbus_read_input_registers(other.get(), 0, 2, registers), -1);
    EXPECT_EQ(errno, EMBXGPATH);
    Client seven = connectClient(port_, 7);
    EXPECT_EQ(modbus_read_input_registers(seven.get(), 0, 2, registers), 2);

    // The device identification: the vendor and the version --version gives.
    RawClient identify(port_);
    identify.send(frame(9, 7, {0x2B, 0x0E, 0x01, 0x00}));
    const std::vector<std::uint8_t> reply = identify.receiveFrame();
    ASSERT_GT(reply.size(), 14u);
    EXPECT_EQ(reply[7], 0x2B);
    const std::string text(reply.begin(), reply.end());
    EXPECT_NE(text.find("Velkast"), std::string::npos);
    const test::Outcome version = ctl_.run({"--version"});
    EXPECT_NE(text.find(version.out.split(u' ').last().trimmed().toStdString()), std::string::npos)
        << version.out.toStdString();

    serve_.reset();
    sim_.reset();
    start({}, {"--modbus-allow", "192.0.2.0/24,::1"});
    RawClient refused(port_);
    refused.send(frame(1, 1, readRegisters01));
    bool closed = false;
    EXPECT_TRUE(refused.receive(2000ms, &closed).empty());
    EXPECT_TRUE(closed);
}

} // namespace
