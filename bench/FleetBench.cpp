// A fleet of velkast-ctl serve stations on one mosquitto (127.0.0.1, a free port), and the broker's
// settings such a fleet needs:
//   fleet-bench return [stations] [down seconds] [velkast-ctl]
//       that many simulators and serves; the broker stopped, left down that long and started again.
//       When each serve says it is connected again (its standard error, read as it comes): p50, p90
//       and the last after the broker's start, the spread from the first to the last, and the most
//       within any 100 ms. The velkast-ctl given is measured in place of the one built beside it.
//   fleet-bench retained [stations]
//       a stand-in publisher leaves a fleet's retained messages (19 a station, as serve with its
//       discovery leaves them), and a fresh QoS 1 subscriber to velkast/+/output/+, then another to
//       velkast/# and homeassistant/#, counts what it gets, under mosquitto's defaults and under each
//       setting that changes it.
//   fleet-bench costs [stations] [commands] [idle seconds]
//       that many simulators at the line's pace and serves with their discovery, a subscriber to
//       velkast/#, the commands interleaved over the stations: serve's and the broker's processor time
//       a command, idle, and their memory, per station.
//   fleet-bench live [stations] [rounds]
//       that many simulators and serves on node A of a two-node aedes cluster (sharing one redis), and
//       then on one mosquitto; a subscriber on node A and one that stays connected on node B, each to
//       velkast/+/output/+ and velkast/+/state; rounds of one TOGGLE to every station: how many of
//       the live messages each side gives, and how many outputs node B leaves at a state that is not
//       the unit's. Then the same on a site's mosquitto bridged to a control room's, and on one
//       mosquitto.
//   fleet-bench descriptors [limit] [clients]
//       the broker started under `ulimit -n` of that limit, and that many clients connecting: how
//       many it takes.
#include "AedesCluster.h"
#include "BridgedMosquittos.h"
#include "Figure.h"
#include "Loopback.h"
#include "MosquittoBroker.h"
#include "MqttProbe.h"
#include "Samples.h"
#include "ServeProcess.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace velkast;
using namespace velkast::bench;

namespace {

// Built by append: GCC 12's -Wrestrict misfires on "s" + std::to_string(number).
std::string stationName(int number)
{
    std::string name = "s";
    name += std::to_string(number);
    return name;
}

// The lines the serves write on their standard error, each with the moment it was read.
class ErrorLines {
public:
    struct Line {
        std::size_t serve;
        Clock::time_point read;
        std::string text;
    };

    explicit ErrorLines(std::vector<int> fds) : fds_(std::move(fds)), pending_(fds_.size())
    {
        reader_ = std::thread([this] { readAll(); });
    }
    ~ErrorLines()
    {
        stop_ = true;
        reader_.join();
    }
    ErrorLines(const ErrorLines&) = delete;
    ErrorLines& operator=(const ErrorLines&) = delete;

    // For each serve, when it first wrote a line holding `text` after `after`.
    std::vector<std::optional<Clock::time_point>> firstAfter(const std::string& text,
                                                             Clock::time_point after) const
    {
        std::vector<std::optional<Clock::time_point>> found(fds_.size());
        const std::lock_guard lock(mutex_);
        for (const Line& line : lines_)
            if (line.read > after && !found[line.serve] && line.text.find(text) != std::string::npos)
                found[line.serve] = line.read;
        return found;
    }
    std::size_t count(const std::string& text, Clock::time_point after) const
    {
        const std::lock_guard lock(mutex_);
        return std::size_t(std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
            return line.read > after && line.text.find(text) != std::string::npos;
        }));
    }
    // Waits until every serve has written a line holding `text` after `after`.
    bool waitForAll(const std::string& text, Clock::time_point after, std::chrono::seconds timeout) const
    {
        for (const auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
            const auto found = firstAfter(text, after);
            if (std::all_of(found.begin(), found.end(), [](const auto& at) { return at.has_value(); }))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    void readAll()
    {
        std::vector<pollfd> polled;
        for (const int fd : fds_)
            polled.push_back({fd, POLLIN, 0});
        char buffer[4096];
        while (!stop_) {
            if (::poll(polled.data(), polled.size(), 50) <= 0)
                continue;
            const auto now = Clock::now();
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    polled[i].fd = -1; // ended
                    continue;
                }
                pending_[i].append(buffer, std::size_t(got));
                const std::lock_guard lock(mutex_);
                for (std::size_t end; (end = pending_[i].find('\n')) != std::string::npos;) {
                    lines_.push_back({i, now, pending_[i].substr(0, end)});
                    pending_[i].erase(0, end + 1);
                }
            }
        }
    }

    std::vector<int> fds_;
    std::vector<std::string> pending_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// The most of the sorted times within any window of that length.
std::size_t largestBurst(const std::vector<double>& sortedMs, double windowMs)
{
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; first < sortedMs.size(); ++first) {
        while (last < sortedMs.size() && sortedMs[last] < sortedMs[first] + windowMs)
            ++last;
        most = std::max(most, last - first);
    }
    return most;
}

// "+0 ms: 12, +100 ms: 3, ...": how many of the sorted times fall in each window from the first on.
std::string histogram(const std::vector<double>& sortedMs, double windowMs)
{
    std::string text;
    for (std::size_t i = 0; i < sortedMs.size();) {
        const auto bin = static_cast<long>((sortedMs[i] - sortedMs.front()) / windowMs);
        std::size_t count = 0;
        for (; i < sortedMs.size() && static_cast<long>((sortedMs[i] - sortedMs.front()) / windowMs) == bin;
             ++i)
            ++count;
        text += (text.empty() ? "+" : ", +") + std::to_string(bin * long(windowMs)) +
                " ms: " + std::to_string(count);
    }
    return text;
}

// Simulators and serves for stations s1..sN, started one after the other.
struct Fleet {
    Fleet(const fs::path& folder, int stations, const std::vector<std::string>& simulatorOptions,
          Serve::Options serve)
    {
        for (int s = 0; s < stations; ++s) {
            simulators.push_back(std::make_unique<Simulator>(folder, stationName(s + 1), simulatorOptions));
            serve.station = stationName(s + 1);
            serve.port = simulators.back()->link;
            serves.push_back(std::make_unique<Serve>(serve));
        }
    }
    ~Fleet()
    {
        // All asked at once, so that 400 serves end in the time of one.
        for (const auto& serve : serves)
            ::kill(serve->pid(), SIGTERM);
    }
    std::vector<std::unique_ptr<Simulator>> simulators;
    std::vector<std::unique_ptr<Serve>> serves;
};

int benchReturn(int stations, int downSeconds, const std::string& executable)
{
    const fs::path folder = benchFolder("fleet-bench", "return");
    int result = 0;
    {
        test::MosquittoBroker broker;
        Serve::Options options{executable, {}, {}, broker.url()};
        options.discovery = true;
        options.captureErrors = true;
        const auto launched = Clock::now();
        Fleet fleet(folder, stations, {"--delay", "0"}, options);
        std::vector<int> fds;
        for (const auto& serve : fleet.serves)
            fds.push_back(serve->errors());
        const ErrorLines lines(fds);
        if (!lines.waitForAll("serving ", launched, std::chrono::seconds(120)))
            throw std::runtime_error("not every serve connected at its start");
        // Their states published: nothing left of the start in the broker's way.
        std::this_thread::sleep_for(std::chrono::seconds(2));

        const auto stopped = Clock::now();
        broker.stop();
        std::this_thread::sleep_for(std::chrono::seconds(downSeconds));
        const auto restarted = Clock::now();
        broker.start();
        const bool all =
            lines.waitForAll("connected to the broker again", stopped, std::chrono::seconds(120));
        std::vector<double> times;
        for (const auto& at : lines.firstAfter("connected to the broker again", stopped))
            if (at)
                times.push_back(milliseconds(*at - restarted));
        std::sort(times.begin(), times.end());
        const std::string what = "return of " + std::to_string(stations) + " stations, broker down " +
                                 std::to_string(downSeconds) + " s: ";
        printFigure(what + "stations connected again", std::to_string(times.size()), std::to_string(stations),
                    all);
        if (times.empty())
            return 1;
        printInfo(what + "after the broker's start, first / p50 / p90 / last, ms",
                  format("%.0f", times.front()) + " / " + format("%.0f", percentile(times, 0.5)) + " / " +
                      format("%.0f", percentile(times, 0.9)) + " / " + format("%.0f", times.back()));
        printInfo(what + "spread from the first to the last, ms",
                  format("%.0f", times.back() - times.front()));
        printInfo(what + "most within 100 ms", std::to_string(largestBurst(times, 100)));
        printInfo(what + "connected again in each 100 ms from the first (the empty ones left out)",
                  histogram(times, 100));
        printInfo(what + "waits before it was back (the loss and each failed try), per station",
                  format("%.1f", double(lines.count("trying again", stopped)) / stations));
        if (!all)
            result = 1;
    }
    fs::remove_all(folder);
    return result;
}

// A fleet's retained messages, as serve leaves them, from one stand-in publisher.
void publishRetained(test::MqttProbe& publisher, int stations)
{
    const std::string discovery(420, 'd'); // about the size of serve's discovery payload
    for (int s = 1; s <= stations; ++s) {
        const std::string root = "velkast/" + stationName(s);
        publisher.publish(root + "/status", "online", true);
        publisher.publish(root + "/link", "online", true);
        for (int n = 1; n <= 8; ++n) {
            publisher.publish(root + "/output/" + std::to_string(n), "None", true);
            publisher.publish("homeassistant/switch/velkast_" + stationName(s) + "_" + std::to_string(n) +
                                  "/config",
                              discovery, true);
        }
        publisher.publish(root + "/state",
                          R"({"outputs":{"1":null,"2":null,"3":null,"4":null,"5":null,"6":null,"7":null,)"
                          R"("8":null},"link":"online","last_answer_back":null})",
                          true);
    }
}

// A fresh QoS 1 subscriber's count of the retained messages its filters give, once nothing more has
// come for a second, and when the last came.
struct Delivered {
    std::size_t count = 0;
    double lastMs = 0;
};
Delivered freshSubscriber(const test::MosquittoBroker& broker, const std::vector<std::string>& filters)
{
    test::MqttProbe subscriber(broker);
    const auto start = Clock::now();
    for (const std::string& filter : filters)
        subscriber.subscribe(filter);
    std::size_t seen = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::size_t now = subscriber.mark();
        if (now == seen)
            break;
        seen = now;
    }
    Delivered delivered;
    for (const test::MqttMessage& message : subscriber.messages()) {
        delivered.count += message.retained ? 1 : 0;
        delivered.lastMs = std::max(delivered.lastMs, milliseconds(message.arrived - start));
    }
    return delivered;
}

int benchRetained(int stations)
{
    struct Setting {
        std::string name;
        bool fleet;
        std::string lines;
    };
    const std::vector<Setting> settings{
        {"mosquitto's defaults", false, ""},
        {"max_queued_messages 200000 (velkast-fleet.conf)", true, ""},
        {"max_queued_messages 0 (no bound)", false, "max_queued_messages 0\n"},
        {"max_inflight_messages 0 (no bound)", false, "max_inflight_messages 0\n"},
    };
    const std::size_t outputs = std::size_t(8 * stations);
    const std::size_t everything = std::size_t(19 * stations);
    int result = 0;
    for (const Setting& setting : settings) {
        test::MosquittoBroker::Options options;
        options.fleetSettings = setting.fleet;
        options.extraConfiguration = setting.lines;
        test::MosquittoBroker broker(options);
        {
            test::MqttProbe publisher(broker);
            publishRetained(publisher, stations);
        }
        const double before = statusMB(broker.pid(), "VmRSS");
        const Delivered some = freshSubscriber(broker, {"velkast/+/output/+"});
        const Delivered all = freshSubscriber(broker, {"velkast/#", "homeassistant/#"});
        const bool dropped = broker.log().find("Outgoing messages are being dropped") != std::string::npos;
        const std::string what = std::to_string(stations) + " stations, " + setting.name + ": ";
        printInfo(what + "retained of velkast/+/output/+", std::to_string(some.count) + " of " +
                                                               std::to_string(outputs) + " in " +
                                                               format("%.0f", some.lastMs) + " ms");
        printInfo(what + "retained of velkast/# and homeassistant/#",
                  std::to_string(all.count) + " of " + std::to_string(everything) + " in " +
                      format("%.0f", all.lastMs) + " ms");
        printInfo(what + "the broker logged dropped messages", dropped ? "yes" : "no");
        printInfo(what + "the broker's resident memory with the retained, MB", format("%.1f", before));
        if (setting.fleet && (some.count != outputs || all.count != everything))
            result = 1;
    }
    return result;
}

int benchCosts(int stations, int commands, int idleSeconds)
{
    const fs::path folder = benchFolder("fleet-bench", "costs");
    int result = 0;
    {
        test::MosquittoBroker broker;
        test::MqttProbe probe(broker);
        probe.subscribe("velkast/#");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double brokerAlone = statusMB(broker.pid(), "VmRSS");
        Serve::Options options{VELKAST_CTL_EXECUTABLE, {}, {}, broker.url()};
        options.discovery = true;
        Fleet fleet(folder, stations, {"--pace"}, options);
        for (int s = 1; s <= stations; ++s)
            if (!probe.waitFor("velkast/" + stationName(s) + "/status", "online"))
                throw std::runtime_error(stationName(s) + " did not come online");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double brokerFleet = statusMB(broker.pid(), "VmRSS");

        const auto serveTime = [&] {
            double total = 0;
            for (const auto& serve : fleet.serves)
                total += processorMs(serve->pid());
            return total;
        };
        // Idle: connected, ports open, nothing moving but keep-alive.
        double serveBefore = serveTime();
        double brokerBefore = processorMs(broker.pid());
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double idleWall = milliseconds(Clock::now() - start);
        const double serveIdle = (serveTime() - serveBefore) / stations / idleWall * 100;
        const double brokerIdle = (processorMs(broker.pid()) - brokerBefore) / idleWall * 100;

        // Commands: each round one TOGGLE to every station, each to another output; the next round
        // follows their responses.
        serveBefore = serveTime();
        brokerBefore = processorMs(broker.pid());
        const std::size_t from = probe.mark();
        start = Clock::now();
        bool all = true;
        for (int i = 0; i < commands && all; ++i) {
            for (int s = 0; s < stations; ++s)
                probe.publish("velkast/" + stationName(s + 1) + "/output/" + std::to_string((i + s) % 8 + 1) +
                                  "/set",
                              "TOGGLE");
            all = probe.waitForCount("velkast/+/response", std::size_t(stations * (i + 1)),
                                     std::chrono::seconds(60), from);
        }
        const double wall = milliseconds(Clock::now() - start);
        const int total = stations * commands;
        const double serveMs = serveTime() - serveBefore;
        const double brokerMs = processorMs(broker.pid()) - brokerBefore;
        std::size_t confirmed = 0;
        for (const test::MqttMessage& message : probe.messages("velkast/+/response", from))
            confirmed += message.payload.find(R"("confirmed":true)") != std::string::npos ? 1u : 0u;

        double resident = 0, own = 0, proportional = 0;
        for (const auto& serve : fleet.serves) {
            resident += statusMB(serve->pid(), "VmRSS");
            own += rollupMB(serve->pid(), "Private_Clean") + rollupMB(serve->pid(), "Private_Dirty");
            proportional += rollupMB(serve->pid(), "Pss");
        }
        const std::string what = "costs, " + std::to_string(stations) + " stations: ";
        printFigure(what + "responses confirmed", std::to_string(confirmed) + " of " + std::to_string(total),
                    "all", all && confirmed == std::size_t(total));
        printInfo(what + "commands a second, all stations", format("%.0f", total / (wall / 1000)));
        printInfo(what + "serve's processor time a command, ms", format("%.3f", serveMs / total));
        printInfo(what + "the broker's processor time a command, ms", format("%.3f", brokerMs / total));
        printInfo(what + "serve idle, % of a core each", format("%.4f", serveIdle));
        printInfo(what + "the broker idle, % of a core", format("%.3f", brokerIdle));
        printInfo(what + "serve's resident memory each, MB", format("%.1f", resident / stations));
        printInfo(what + "serve's own (private) memory each, MB", format("%.2f", own / stations));
        printInfo(what + "serve's proportional memory (Pss) each, MB",
                  format("%.2f", proportional / stations));
        printInfo(what + "the broker's resident memory a station, KB",
                  format("%.1f", (brokerFleet - brokerAlone) * 1000 / stations));
        if (!(all && confirmed == std::size_t(total)))
            result = 1;
    }
    fs::remove_all(folder);
    return result;
}

// The live messages of a fleet on one endpoint, seen on another that stayed connected.
int liveAcross(const std::string& name, const std::string& serveBroker, const test::MqttEndpoint& near,
               const test::MqttEndpoint& far, int stations, int rounds)
{
    const fs::path folder = benchFolder("fleet-bench", "live");
    int result = 0;
    {
        test::MqttProbe a(near);
        test::MqttProbe b(far);
        for (test::MqttProbe* probe : {&a, &b}) {
            probe->subscribe("velkast/+/output/+");
            probe->subscribe("velkast/+/state");
            probe->subscribe("velkast/+/response");
        }
        Serve::Options options{VELKAST_CTL_EXECUTABLE, {}, {}, serveBroker};
        // The simulator's own answer-back delay, as a unit answers.
        Fleet fleet(folder, stations, {}, options);
        for (int s = 1; s <= stations; ++s)
            for (int n = 1; n <= 8; ++n)
                if (!b.waitFor("velkast/" + stationName(s) + "/output/" + std::to_string(n), "None"))
                    throw std::runtime_error(stationName(s) + " never reached the far side");
        const std::size_t fromA = a.mark();
        const std::size_t fromB = b.mark();
        for (int i = 0; i < rounds; ++i) {
            for (int s = 0; s < stations; ++s)
                a.publish("velkast/" + stationName(s + 1) + "/output/" + std::to_string((i + s) % 8 + 1) +
                              "/set",
                          "TOGGLE");
            if (!a.waitForCount("velkast/+/response", std::size_t(stations * (i + 1)),
                                std::chrono::seconds(60), fromA))
                throw std::runtime_error("responses missing on the near side");
        }
        // Whatever is still on its way.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto count = [](const test::MqttProbe& probe, const std::string& filter, std::size_t from) {
            return probe.messages(filter, from).size();
        };
        int stale = 0;
        for (int s = 0; s < stations; ++s) {
            const int unit = fleet.simulators[std::size_t(s)]->outputs();
            for (int n = 1; n <= 8; ++n) {
                const std::string topic = "velkast/" + stationName(s + 1) + "/output/" + std::to_string(n);
                std::string last = "None";
                for (const test::MqttMessage& message : b.messages(topic))
                    last = message.payload;
                const bool known = std::min(rounds, 8) > (n - 1 - s % 8 + 8) % 8;
                const std::string expected = !known ? "None" : ((unit >> (n - 1)) & 1) ? "ON" : "OFF";
                stale += last == expected ? 0 : 1;
            }
        }
        const std::string what = "live, " + name + ", " + std::to_string(stations) + " stations, " +
                                 std::to_string(stations * rounds) + " commands: ";
        // serve publishes one B/output/N for each confirmed TOGGLE, and one B/state for each command.
        std::size_t confirmed = 0;
        for (const test::MqttMessage& message : a.messages("velkast/+/response", fromA))
            confirmed += message.payload.find(R"("confirmed":true)") != std::string::npos ? 1u : 0u;
        printInfo(what + "responses confirmed, near side / far side",
                  std::to_string(confirmed) + " / " + std::to_string(count(b, "velkast/+/response", fromB)));
        for (const char* filter : {"velkast/+/output/+", "velkast/+/state"})
            printInfo(what + filter + " messages, near side / far side",
                      std::to_string(count(a, filter, fromA)) + " / " +
                          std::to_string(count(b, filter, fromB)));
        printInfo(what + "outputs whose last live state on the far side is not the unit's",
                  std::to_string(stale) + " of " + std::to_string(stations * 8));
    }
    fs::remove_all(folder);
    return result;
}

int benchLive(int stations, int rounds)
{
    int result = 0;
    if (const std::string why = test::AedesCluster::whyUnavailable(); !why.empty()) {
        std::cerr << "fleet-bench live: no aedes cluster: " << why << '\n';
        result = 1;
    } else {
        test::AedesCluster cluster;
        result |= liveAcross("two aedes nodes", cluster.url(0), test::MqttEndpoint::of(cluster, 0),
                             test::MqttEndpoint::of(cluster, 1), stations, rounds);
    }
    {
        test::BridgedMosquittos brokers;
        result |= liveAcross("a site's mosquitto bridged to a control room's", brokers.site().url(),
                             test::MqttEndpoint::of(brokers.site()),
                             test::MqttEndpoint::of(brokers.controlRoom()), stations, rounds);
    }
    test::MosquittoBroker broker;
    result |= liveAcross("one mosquitto", broker.url(), test::MqttEndpoint::of(broker),
                         test::MqttEndpoint::of(broker), stations, rounds);
    return result;
}

// A bare MQTT 3.1.1 client on its own socket, connected (its CONNACK read) or not: libmosquitto's own
// loop cannot watch a descriptor above 1023, and the bench holds more than that.
int connectBare(int port, const std::string& clientId)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = test::loopback(port);
    const timeval patience{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string packet{'\x00', '\x04', 'M', 'Q', 'T', 'T', '\x04', '\x02', '\x00', '\x3c'};
    packet += char(clientId.size() >> 8);
    packet += char(clientId.size() & 0xff);
    packet += clientId;
    packet.insert(0, 1, char(packet.size()));
    packet.insert(0, 1, '\x10');
    unsigned char connack[4] = {};
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::write(fd, packet.data(), packet.size()) != ssize_t(packet.size()) ||
        ::read(fd, connack, sizeof connack) != 4 || connack[0] != 0x20 || connack[3] != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

int benchDescriptors(int limit, int clients)
{
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    rlimit lowered = original;
    lowered.rlim_cur = rlim_t(limit);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    std::unique_ptr<test::MosquittoBroker> broker;
    try {
        broker = std::make_unique<test::MosquittoBroker>(); // inherits the lowered limit
    } catch (...) {
        ::setrlimit(RLIMIT_NOFILE, &original);
        throw;
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
    std::vector<int> connected;
    for (int i = 0; i < clients; ++i) {
        const int fd = connectBare(broker->port(), "bare-" + std::to_string(i));
        if (fd < 0)
            break;
        connected.push_back(fd);
    }
    const std::string log = broker->log();
    const bool exhausted = log.find("Too many open files") != std::string::npos;
    printInfo("descriptors: clients the broker took under ulimit -n " + std::to_string(limit),
              std::to_string(connected.size()) + " of " + std::to_string(clients) +
                  (exhausted ? " (then it logged: Too many open files)" : ""));
    for (const int fd : connected)
        ::close(fd);
    return 0;
}

int usage()
{
    std::cerr << "usage: fleet-bench return [stations] [down seconds] [velkast-ctl] | retained [stations] | "
                 "costs [stations] [commands] [idle seconds] | live [stations] [rounds] | descriptors "
                 "[limit] [clients]\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto number = [&arguments](std::size_t i, int fallback) {
        return arguments.size() > i ? std::atoi(arguments[i].c_str()) : fallback;
    };
    try {
        if (arguments.empty())
            return usage();
        if (arguments[0] == "return")
            return benchReturn(number(1, 400), number(2, 10),
                               arguments.size() > 3 ? arguments[3] : VELKAST_CTL_EXECUTABLE);
        if (arguments[0] == "retained")
            return benchRetained(number(1, 200));
        if (arguments[0] == "costs")
            return benchCosts(number(1, 200), number(2, 20), number(3, 30));
        if (arguments[0] == "live")
            return benchLive(number(1, 50), number(2, 16));
        if (arguments[0] == "descriptors")
            return benchDescriptors(number(1, 1024), number(2, 1100));
        return usage();
    } catch (const std::exception& error) {
        std::cerr << "fleet-bench: " << error.what() << '\n';
        return 1;
    }
}
