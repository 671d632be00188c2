// velkast-ctl serve's Modbus TCP face (`serve --no-mqtt --modbus 127.0.0.1:PORT`, a free port) against the
// simulator with no answer-back delay, its clients libmodbus's:
//   modbus-bench write [writes]
//       FC05 on coil 1 (output 1), on and off in turn, timed to the reply (which comes once the unit
//       confirmed the state), beside the same press made in this process by velkast-ctl's Link; taken in
//       turns, p50 and p99.
//   modbus-bench read [reads]
//       FC03 of registers 0-1, and FC01 of the 8 coils once all are known, beside a bare libmodbus server
//       in a thread of this process answering the same from a modbus_mapping_t (the floor); in turns,
//       p50, p99 and the ratio of the p99s.
//   modbus-bench idle [seconds] [commands]
//       serve with both faces (a mosquitto of its own and --modbus) beside serve with MQTT alone, both
//       given the same commands on MQTT and the first as many Modbus writes and reads too, then both
//       left idle at once: processor time per second and peak resident memory.
//   modbus-bench stall [reads] [idle connections]
//       one client's FC03 read of registers 0-1 while another client has sent 3 bytes of a header and
//       nothing more and that many other connections sit idle, beside the same read with no other
//       client; in turns of a tenth of the reads each. Then the stalled client finishes its request
//       and every idle one reads: each must be answered.
#include "BrokerSupport.h"
#include "Figure.h"
#include "Link.h"
#include "ModbusFloor.h"
#include "ModbusMap.h"
#include "ModbusProbe.h"
#include "MosquittoBroker.h"
#include "MqttProbe.h"
#include "PortChoice.h"
#include "PortFailure.h"
#include "Samples.h"
#include "ServeProcess.h"

#include <QCoreApplication>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace velkast;
using namespace velkast::bench;
namespace map = velkast::ctl::serve::modbus;

namespace {

constexpr int warmUp = 10;

std::string modbusAddress(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// serve on the Modbus face alone, for the simulator's link.
std::vector<std::string> modbusOnly(const Simulator& simulator, int port)
{
    return {"--port", simulator.link.string(), "--no-mqtt", "--modbus", modbusAddress(port)};
}

// Waits until the station says its port is open (register 3): from then on a write reaches the radio.
void awaitLink(ModbusProbe& client)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const auto link = client.readInputRegisters(map::address::linkRegister, 1);
        if (link && (*link)[0] == 1)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("serve's Modbus face never said its port was open");
}

// Counts what was not as expected, and says the first few on standard error.
struct Faults {
    int count = 0;
    void operator()(const std::string& what)
    {
        if (++count <= 5)
            std::cerr << what << '\n';
    }
};

void printFaults(const std::string& what, const Faults& faults)
{
    printFigure(what, std::to_string(faults.count), "0", faults.count == 0);
}

// The time one call takes, in ms.
double timed(const std::function<void()>& call)
{
    const auto start = Clock::now();
    call();
    return milliseconds(Clock::now() - start);
}

int benchWrite(int writes)
{
    const fs::path folder = benchFolder("modbus-bench", "write");
    Faults faults;
    {
        Simulator viaServe(folder, "serve-radio");
        Simulator direct(folder, "direct-radio");
        const int port = test::freeLoopbackPort();
        Serve serve(modbusOnly(viaServe, port));
        ModbusProbe client(port);
        awaitLink(client);

        const ctl::PortChoice choice{
            QString::fromStdString(direct.link.string()), 1,
            [name = QString::fromStdString(direct.link.string())](quint16) { return name; }};
        ctl::Link directLink(choice.devices, std::chrono::seconds(2));
        ctl::openPort(directLink, choice);

        std::vector<double> throughServe;
        std::vector<double> inProcess;
        bool on = false;
        for (int i = 0; i < writes + warmUp; ++i) {
            on = !on;
            bool answered = false;
            const double write = timed([&] { answered = client.writeCoil(0, on); });
            if (!answered)
                faults("write of coil 1 " + std::string(on ? "on" : "off") + ": " + client.lastError());
            else if (i >= warmUp)
                throughServe.push_back(write);

            ctl::PressResult pressed;
            const double press = timed([&] { pressed = directLink.press(1, 0); });
            if (pressed.outcome != protocol::Outcome::Confirmed)
                faults("a press through the Link in process was not confirmed");
            else if (i >= warmUp)
                inProcess.push_back(press);
        }
        directLink.close();
        if ((viaServe.outputs() & 1) != (on ? 1 : 0))
            faults("the unit's output 1 is not what the last write set");
        if (throughServe.empty() || inProcess.empty()) {
            std::cerr << "modbus-bench write: no write answered\n";
            return 1;
        }
        const std::string count = std::to_string(throughServe.size()) + " writes";
        const double directP99 = percentile(inProcess, 0.99);
        const double serveP99 = percentile(throughServe, 0.99);
        printInfo("serve Modbus FC05 write -> reply, p50 ms (" + count + ")",
                  format("%.2f", percentile(throughServe, 0.5)));
        printFigure("serve Modbus FC05 write -> reply, p99 ms (" + count + ")", format("%.2f", serveP99),
                    "<= direct p99 + 5 = " + format("%.2f", directP99 + 5), serveP99 <= directP99 + 5);
        printInfo("in-process Link press beside it, p50 ms (" + std::to_string(inProcess.size()) +
                      " presses)",
                  format("%.2f", percentile(inProcess, 0.5)));
        printInfo("in-process Link press beside it, p99 ms (" + std::to_string(inProcess.size()) +
                      " presses)",
                  format("%.2f", directP99));
        printFaults("serve Modbus writes not answered normally, or the unit not as written", faults);
    }
    fs::remove_all(folder);
    return faults.count == 0 ? 0 : 1;
}

// One kind of read, made on serve and on the floor in turns.
struct ReadKind {
    std::string name;
    // Reads through the client; false when the reply failed or held other values than expected.
    std::function<bool(ModbusProbe& client, Faults& faults, const char* who)> read;
};

int benchRead(int reads)
{
    const fs::path folder = benchFolder("modbus-bench", "read");
    Faults faults;
    {
        Simulator simulator(folder, "radio");
        const int port = test::freeLoopbackPort();
        Serve serve(modbusOnly(simulator, port));
        ModbusProbe client(port);
        awaitLink(client);
        // Every output known, in a pattern that a read of zeros would not give.
        constexpr std::uint16_t pattern = 0xA5;
        if (!client.writeCoils(0, map::coilCount, pattern))
            throw std::runtime_error("the write of all 8 coils was not answered normally: " +
                                     client.lastError());
        ModbusFloor floor(pattern, 0xFF);
        ModbusProbe floorClient(floor.port());

        const std::vector<ReadKind> kinds{
            {"FC03 of registers 0-1",
             [](ModbusProbe& c, Faults& f, const char* who) {
                 const auto values = c.readRegisters(map::address::statesRegister, 2);
                 if (!values)
                     f(std::string(who) + ": FC03 of registers 0-1: " + c.lastError());
                 else if ((*values)[0] != pattern || (*values)[1] != 0xFF)
                     f(std::string(who) + ": FC03 of registers 0-1: " + std::to_string((*values)[0]) + ", " +
                       std::to_string((*values)[1]));
                 return values && (*values)[0] == pattern && (*values)[1] == 0xFF;
             }},
            {"FC01 of coils 0-7",
             [](ModbusProbe& c, Faults& f, const char* who) {
                 const auto mask = c.readCoils(0, map::coilCount);
                 if (!mask)
                     f(std::string(who) + ": FC01 of coils 0-7: " + c.lastError());
                 else if (*mask != pattern)
                     f(std::string(who) + ": FC01 of coils 0-7: " + std::to_string(*mask));
                 return mask && *mask == pattern;
             }},
        };
        for (const ReadKind& kind : kinds) {
            std::vector<double> throughServe;
            std::vector<double> atFloor;
            for (int i = 0; i < reads + warmUp; ++i) {
                bool right = false;
                const double fromServe = timed([&] { right = kind.read(client, faults, "serve"); });
                if (right && i >= warmUp)
                    throughServe.push_back(fromServe);
                const double fromFloor = timed([&] { right = kind.read(floorClient, faults, "floor"); });
                if (right && i >= warmUp)
                    atFloor.push_back(fromFloor);
            }
            if (throughServe.empty() || atFloor.empty()) {
                std::cerr << "modbus-bench read: no " << kind.name << " answered\n";
                return 1;
            }
            const std::string count = " (" + std::to_string(throughServe.size()) + " reads)";
            const std::string floorCount = " (" + std::to_string(atFloor.size()) + " reads)";
            const double serveP99 = percentile(throughServe, 0.99);
            const double floorP99 = percentile(atFloor, 0.99);
            printInfo("serve Modbus " + kind.name + ", p50 ms" + count,
                      format("%.3f", percentile(throughServe, 0.5)));
            printInfo("serve Modbus " + kind.name + ", p99 ms" + count, format("%.3f", serveP99));
            printInfo("floor (bare libmodbus server) " + kind.name + ", p50 ms" + floorCount,
                      format("%.3f", percentile(atFloor, 0.5)));
            printInfo("floor (bare libmodbus server) " + kind.name + ", p99 ms" + floorCount,
                      format("%.3f", floorP99));
            printInfo("serve Modbus " + kind.name + ", p99 against the floor's",
                      format("%.2f", serveP99 / floorP99));
        }
        printFaults("serve Modbus reads failed or with values other than the unit's", faults);
    }
    fs::remove_all(folder);
    return faults.count == 0 ? 0 : 1;
}

int benchIdle(int idleSeconds, int commands)
{
    const fs::path folder = benchFolder("modbus-bench", "idle");
    Faults faults;
    {
        test::MosquittoBroker broker;
        Simulator aloneRadio(folder, "alone-radio");
        Simulator bothRadio(folder, "both-radio");
        test::MqttProbe probe(broker);
        probe.subscribe("velkast/#");
        Serve alone(mqttArguments("alone", aloneRadio.link, broker));
        const int port = test::freeLoopbackPort();
        std::vector<std::string> bothArguments = mqttArguments("both", bothRadio.link, broker);
        bothArguments.insert(bothArguments.end(), {"--modbus", modbusAddress(port)});
        Serve both(bothArguments);
        for (const char* station : {"alone", "both"}) {
            if (!probe.waitFor("velkast/" + std::string(station) + "/status", "online"))
                throw std::runtime_error(std::string("serve for ") + station + " did not come online");
        }

        // The same commands on MQTT to both, in turns.
        bool on = false;
        for (int i = 0; i < commands; ++i) {
            on = !on;
            for (const char* station : {"alone", "both"}) {
                const std::string topic = "velkast/" + std::string(station) + "/output/1";
                const std::size_t from = probe.mark();
                probe.publish(topic + "/set", "TOGGLE");
                if (!probe.waitFor(topic, on ? "ON" : "OFF", std::chrono::seconds(5), from))
                    faults(std::string(station) + ": a TOGGLE on MQTT was not confirmed");
            }
        }
        // And as many writes and reads on Modbus to the one with both faces; the client then leaves.
        {
            ModbusProbe client(port);
            awaitLink(client);
            bool coil = false;
            for (int i = 0; i < commands; ++i) {
                coil = !coil;
                if (!client.writeCoil(1, coil))
                    faults("both: a write of coil 2: " + client.lastError());
                if (!client.readRegisters(map::address::statesRegister, 2))
                    faults("both: a read of registers 0-1: " + client.lastError());
            }
        }

        // Idle: nothing on the lines, nothing on the broker, no Modbus client; both at once.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double aloneBefore = processorMs(alone.pid());
        const double bothBefore = processorMs(both.pid());
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double wall = milliseconds(Clock::now() - idleStart);
        const double bothIdle = (processorMs(both.pid()) - bothBefore) / wall * 100;
        const double aloneIdle = (processorMs(alone.pid()) - aloneBefore) / wall * 100;
        const std::string seconds = std::to_string(idleSeconds) + " s";
        printFigure("serve with MQTT and Modbus idle " + seconds + ", % of a core", format("%.4f", bothIdle),
                    "<= 0.1", bothIdle <= 0.1);
        printInfo("serve with MQTT alone beside it, idle " + seconds + ", % of a core",
                  format("%.4f", aloneIdle));
        const double bothPeak = statusMB(both.pid(), "VmHWM");
        const double alonePeak = statusMB(alone.pid(), "VmHWM");
        printFigure("serve with MQTT and Modbus, peak resident memory, MB (after " +
                        std::to_string(commands) + " MQTT commands, " + std::to_string(commands) +
                        " Modbus writes and reads, the idle)",
                    format("%.1f", bothPeak), "<= 16", bothPeak > 0 && bothPeak <= 16);
        printInfo("serve with MQTT alone, peak resident memory, MB (after " + std::to_string(commands) +
                      " MQTT commands, the idle)",
                  format("%.1f", alonePeak));
        printFaults("serve with both faces and alone: commands not confirmed", faults);
    }
    fs::remove_all(folder);
    return faults.count == 0 ? 0 : 1;
}

// A plain TCP connection to 127.0.0.1:port, each write sent at once.
int connectRaw(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if (fd < 0 || ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot connect the stalling client");
    }
    return fd;
}

bool sendAll(int fd, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t sent = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        count -= std::size_t(sent);
    }
    return true;
}

// Reads `count` bytes within 5 s; fewer when the peer closes or the time is up.
std::vector<std::uint8_t> receive(int fd, std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (bytes.size() < count && Clock::now() < deadline) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 100) <= 0)
            continue;
        std::uint8_t buffer[64];
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

int benchStall(int reads, int idleConnections)
{
    const fs::path folder = benchFolder("modbus-bench", "stall");
    Faults faults;
    {
        Simulator simulator(folder, "radio");
        const int port = test::freeLoopbackPort();
        Serve serve(modbusOnly(simulator, port));
        ModbusProbe reader(port);
        awaitLink(reader);

        // FC03 of registers 0-1 to unit 0xFF, transaction 0x1234: the stalled client sends its first 3
        // bytes, and the rest only once the turn is over.
        const std::array<std::uint8_t, 12> request{0x12, 0x34, 0x00, 0x00, 0x00, 0x06,
                                                   0xFF, 0x03, 0x00, 0x00, 0x00, 0x02};
        constexpr std::size_t stalledBytes = 3;
        constexpr std::size_t replyLength = 13; // header, function, byte count, two registers

        const auto timedReads = [&](std::vector<double>& times, int count) {
            for (int i = 0; i < count; ++i) {
                std::optional<std::vector<std::uint16_t>> values;
                const double read =
                    timed([&] { values = reader.readRegisters(map::address::statesRegister, 2); });
                if (!values)
                    faults("a read of registers 0-1: " + reader.lastError());
                else
                    times.push_back(read);
            }
        };
        std::vector<double> warm;
        timedReads(warm, warmUp);

        constexpr int turns = 10;
        const int each = std::max(1, reads / turns);
        std::vector<double> alone;
        std::vector<double> beside;
        int stalledAnswered = 0;
        int idleAnswered = 0;
        for (int turn = 0; turn < turns; ++turn) {
            timedReads(alone, each);

            const int stalled = connectRaw(port);
            if (!sendAll(stalled, request.data(), stalledBytes))
                faults("the stalling client could not send its 3 bytes");
            std::vector<std::unique_ptr<ModbusProbe>> idle;
            for (int i = 0; i < idleConnections; ++i)
                idle.push_back(std::make_unique<ModbusProbe>(port));
            // Let serve take every connection and the 3 bytes before the reads begin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            timedReads(beside, each);

            if (!sendAll(stalled, request.data() + stalledBytes, request.size() - stalledBytes))
                faults("the stalled client could not send the rest of its request");
            const std::vector<std::uint8_t> reply = receive(stalled, replyLength);
            if (reply.size() == replyLength && reply[0] == 0x12 && reply[1] == 0x34 && reply[7] == 0x03 &&
                reply[8] == 4)
                ++stalledAnswered;
            else
                faults("the stalled client's request, once whole: " + std::to_string(reply.size()) +
                       " bytes of reply" +
                       (reply.size() > 7 ? ", function " + std::to_string(reply[7]) : ""));
            ::close(stalled);
            for (const auto& client : idle) {
                if (client->readRegisters(map::address::statesRegister, 2))
                    ++idleAnswered;
                else
                    faults("an idle connection's read at the end of the turn: " + client->lastError());
            }
            idle.clear();
            // Let serve see them leave, so that the next turn's connections are not over its limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (alone.empty() || beside.empty()) {
            std::cerr << "modbus-bench stall: no read answered\n";
            return 1;
        }
        const std::string others =
            "one client stalled after 3 bytes of a header, " + std::to_string(idleConnections) + " idle";
        printInfo("serve Modbus FC03 read, no other client, p50 ms (" + std::to_string(alone.size()) +
                      " reads)",
                  format("%.3f", percentile(alone, 0.5)));
        printInfo("serve Modbus FC03 read, no other client, p99 ms (" + std::to_string(alone.size()) +
                      " reads)",
                  format("%.3f", percentile(alone, 0.99)));
        printInfo("serve Modbus FC03 read, " + others + ", p50 ms (" + std::to_string(beside.size()) +
                      " reads)",
                  format("%.3f", percentile(beside, 0.5)));
        printInfo("serve Modbus FC03 read, " + others + ", p99 ms (" + std::to_string(beside.size()) +
                      " reads)",
                  format("%.3f", percentile(beside, 0.99)));
        printInfo("serve Modbus FC03 read p99, beside the stall against alone",
                  format("%.2f", percentile(beside, 0.99) / percentile(alone, 0.99)));
        printFigure("stalled requests answered once whole",
                    std::to_string(stalledAnswered) + " of " + std::to_string(turns), "all",
                    stalledAnswered == turns);
        printFigure("idle connections' reads answered",
                    std::to_string(idleAnswered) + " of " + std::to_string(turns * idleConnections), "all",
                    idleAnswered == turns * idleConnections);
        printFaults("serve Modbus reads failed beside the stall", faults);
    }
    fs::remove_all(folder);
    return faults.count == 0 ? 0 : 1;
}

int usage()
{
    std::cerr << "usage: modbus-bench write [writes] | read [reads] | idle [seconds] [commands] | "
                 "stall [reads] [idle connections]\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto number = [&arguments](std::size_t i, int fallback) {
        return arguments.size() > i ? std::atoi(arguments[i].c_str()) : fallback;
    };
    try {
        if (arguments.empty())
            return usage();
        if (arguments[0] == "write")
            return benchWrite(number(1, 200));
        if (arguments[0] == "read")
            return benchRead(number(1, 1000));
        if (arguments[0] == "idle")
            return benchIdle(number(1, 60), number(2, 200));
        if (arguments[0] == "stall")
            return benchStall(number(1, 1000), number(2, 30));
        return usage();
    } catch (const std::exception& error) {
        std::cerr << "modbus-bench: " << error.what() << '\n';
        return 1;
    } catch (const ctl::Failure& failure) {
        std::cerr << "modbus-bench: " << failure.message.toStdString() << '\n';
        return 1;
    }
}
