// velkast-ctl serve on a real broker (mosquitto on 127.0.0.1, a free port), against the simulator
// with no answer-back delay:
//   serve-bench latency [commands] [idle seconds]
//       a subscriber publishes TOGGLE on B/output/1/set and times until the confirmed state arrives on
//       B/output/1, beside the same exchange made in this process by velkast-ctl's Link without a
//       broker; taken in turns, p50 and p99. Then serve left idle: its processor time per second, and
//       its peak resident memory.
//   serve-bench soak [commands] [minutes]
//       serve's station in random radio weather (velkast-sim --weather), each kind alone and then all
//       together, the commands shared out among them: the states it said that the unit did not hold
//       (the bound is 0), the share of commands confirmed and of outputs None at quiet moments,
//       commands a second, and serve's memory at the start and the end of each run.
//   serve-bench calls [calls] [turns] [--before SERVE_WITNESS]
//       serve's station in the simulator's default weather, called as Home Assistant's users call it:
//       ON or OFF with a transaction at 2 a second to random outputs, none waiting for another: each
//       call's time to its response (p50, p90, p99, max), the responses by reason, and the states it
//       said that the unit did not hold (the bound is 0). With --before, that serve-witness (another
//       build's) and this build's in alternating turns on the same seeds, and the ratio of their p99s.
//   serve-bench fleet [stations] [commands]
//       that many simulators and serves on one broker, the commands interleaved over the stations
//       and their outputs: every response confirmed, every retained state equal to the unit's; the
//       broker's and the serves' processor time.
#include "Figure.h"
#include "Link.h"
#include "MosquittoBroker.h"
#include "MqttProbe.h"
#include "PortChoice.h"
#include "PortFailure.h"
#include "Samples.h"
#include "ServeProcess.h"
#include "WeatherRun.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace velkast;
using namespace velkast::bench;

namespace {

void awaitOnline(test::MqttProbe& probe, const std::string& station)
{
    if (!probe.waitFor("velkast/" + station + "/status", "online"))
        throw std::runtime_error("serve for " + station + " did not come online");
}

int benchLatency(int commands, int idleSeconds)
{
    const fs::path folder = benchFolder("serve-bench", "latency");
    int result = 0;
    {
        test::MosquittoBroker broker;
        Simulator viaServe(folder, "serve-radio");
        Simulator direct(folder, "direct-radio");
        test::MqttProbe probe(broker);
        probe.subscribe("velkast/bench/#");
        Serve serve(mqttArguments("bench", viaServe.link, broker));
        awaitOnline(probe, "bench");

        const ctl::PortChoice port{
            QString::fromStdString(direct.link.string()), 1,
            [name = QString::fromStdString(direct.link.string())](quint16) { return name; }};
        ctl::Link directLink(port.devices, std::chrono::seconds(2));
        ctl::openPort(directLink, port);

        constexpr int warmUp = 10;
        std::vector<double> throughServe;
        std::vector<double> inProcess;
        bool on = false;
        int unconfirmed = 0;
        for (int i = 0; i < commands + warmUp; ++i) {
            on = !on;
            const std::size_t from = probe.mark();
            const auto start = Clock::now();
            probe.publish("velkast/bench/output/1/set", "TOGGLE");
            const auto state =
                probe.waitFor("velkast/bench/output/1", on ? "ON" : "OFF", std::chrono::seconds(5), from);
            if (!state)
                ++unconfirmed;
            else if (i >= warmUp)
                throughServe.push_back(milliseconds(state->arrived - start));

            const auto directStart = Clock::now();
            const ctl::PressResult pressed = directLink.press(1, 0);
            if (pressed.outcome != protocol::Outcome::Confirmed)
                ++unconfirmed;
            else if (i >= warmUp)
                inProcess.push_back(milliseconds(Clock::now() - directStart));
        }
        directLink.close();
        if (unconfirmed > 0 || throughServe.empty() || inProcess.empty()) {
            std::cerr << unconfirmed << " commands not confirmed\n";
            return 1;
        }
        const double directP99 = percentile(inProcess, 0.99);
        const double serveP99 = percentile(throughServe, 0.99);
        printInfo("serve set -> confirmed state, p50 ms", format("%.2f", percentile(throughServe, 0.5)));
        printFigure("serve set -> confirmed state, p99 ms", format("%.2f", serveP99),
                    "<= direct p99 + 5 = " + format("%.2f", directP99 + 5), serveP99 <= directP99 + 5);
        printInfo("in-process Link press, p50 ms", format("%.2f", percentile(inProcess, 0.5)));
        printInfo("in-process Link press, p99 ms", format("%.2f", directP99));
        if (viaServe.outputs() != (on ? 1 : 0)) {
            std::cerr << "the unit's output 1 is not what serve said\n";
            result = 1;
        }

        // Idle: nothing on the line, nothing on the broker.
        const double before = processorMs(serve.pid());
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double idlePercent =
            (processorMs(serve.pid()) - before) / milliseconds(Clock::now() - idleStart) * 100;
        printFigure("serve idle " + std::to_string(idleSeconds) + " s, % of a core",
                    format("%.4f", idlePercent), "<= 0.1", idlePercent <= 0.1);
        const double peak = statusMB(serve.pid(), "VmHWM");
        printFigure("serve peak resident memory, MB", format("%.1f", peak), "<= 16", peak > 0 && peak <= 16);
    }
    fs::remove_all(folder);
    return result;
}

// "s1", "s2"...
std::string stationName(int number)
{
    std::string name = "s";
    name += std::to_string(number);
    return name;
}

int benchFleet(int stations, int commands)
{
    const fs::path folder = benchFolder("serve-bench", "fleet");
    int result = 0;
    {
        test::MosquittoBroker broker;
        test::MqttProbe probe(broker);
        probe.subscribe("velkast/#");
        std::vector<std::unique_ptr<Simulator>> simulators;
        std::vector<std::unique_ptr<Serve>> serves;
        for (int s = 0; s < stations; ++s) {
            const std::string station = stationName(s + 1);
            simulators.push_back(std::make_unique<Simulator>(folder, station));
            serves.push_back(
                std::make_unique<Serve>(mqttArguments(station, simulators.back()->link, broker)));
        }
        for (int s = 0; s < stations; ++s)
            awaitOnline(probe, stationName(s + 1));

        double serveBefore = 0;
        for (const auto& serve : serves)
            serveBefore += processorMs(serve->pid());
        const double brokerBefore = processorMs(broker.pid());
        const std::size_t from = probe.mark();
        const auto start = Clock::now();
        // Interleaved: each round sends one command to every station, each to another output, and the
        // next round follows their responses (a station queues at most 32).
        bool all = true;
        for (int i = 0; i < commands && all; ++i) {
            for (int s = 0; s < stations; ++s)
                probe.publish("velkast/s" + std::to_string(s + 1) + "/output/" +
                                  std::to_string((i + s) % 8 + 1) + "/set",
                              "TOGGLE");
            all = probe.waitForCount("velkast/+/response", std::size_t(stations * (i + 1)),
                                     std::chrono::seconds(30), from);
        }
        const double wall = milliseconds(Clock::now() - start);
        double serveTime = -serveBefore;
        for (const auto& serve : serves)
            serveTime += processorMs(serve->pid());
        const double brokerTime = processorMs(broker.pid()) - brokerBefore;

        int confirmed = 0;
        for (const test::MqttMessage& message : probe.messages("velkast/+/response", from)) {
            const QJsonObject response =
                QJsonDocument::fromJson(QByteArray::fromStdString(message.payload)).object();
            confirmed += response.value(QStringLiteral("confirmed")).toBool() ? 1 : 0;
        }
        int statesRight = 0;
        for (int s = 0; s < stations; ++s) {
            const auto retained = probe.retained("velkast/s" + std::to_string(s + 1) + "/output/+");
            const int unit = simulators[std::size_t(s)]->outputs();
            bool right = retained.size() == 8;
            for (int n = 1; n <= 8 && right; ++n) {
                const auto found =
                    retained.find("velkast/s" + std::to_string(s + 1) + "/output/" + std::to_string(n));
                right = found != retained.end() && found->second == (((unit >> (n - 1)) & 1) ? "ON" : "OFF");
            }
            statesRight += right ? 1 : 0;
        }
        const int total = stations * commands;
        printFigure("fleet: responses confirmed", std::to_string(confirmed) + " of " + std::to_string(total),
                    "all", all && confirmed == total);
        printFigure("fleet: stations whose retained states equal the unit's",
                    std::to_string(statesRight) + " of " + std::to_string(stations), "all",
                    statesRight == stations);
        printInfo("fleet: wall time, s", format("%.2f", wall / 1000));
        printInfo("fleet: broker processor time, ms", format("%.0f", brokerTime));
        printInfo("fleet: serves' processor time, ms (all " + std::to_string(stations) + ")",
                  format("%.0f", serveTime));
        printInfo("fleet: processor time per command, broker + serve, ms",
                  format("%.3f", (brokerTime + serveTime) / total));
        if (!(all && confirmed == total && statesRight == stations))
            result = 1;
    }
    fs::remove_all(folder);
    return result;
}

int benchSoak(int commands, int minutes)
{
    static const char* const kinds[] = {"refuse",       "miss",       "drop",  "late",     "repeat", "echo",
                                        "other-output", "wrong-mask", "noise", "overlong", "gone"};
    struct Weather {
        std::string name;
        std::string rates;
    };
    std::vector<Weather> weathers;
    for (const std::string kind : kinds) {
        // Gone lasts up to 3 s, and its device is opened again every 2 s: rarer than the rest.
        std::string rates = "none,";
        rates.append(kind).append(kind == "gone" ? "=0.02" : "=0.2");
        weathers.push_back({kind, rates});
    }
    weathers.push_back({"all together", ""});
    // The commands and the time are shared out evenly; each run ends at whichever bound comes first.
    const int each = std::max(10, commands / int(weathers.size()));
    const auto longest = std::chrono::seconds(std::max(10, minutes * 60 / int(weathers.size())));
    int result = 0;
    int wrongAll = 0;
    for (std::size_t i = 0; i < weathers.size(); ++i) {
        test::WeatherRunOptions options;
        options.seed = std::uint32_t(1000 + i);
        options.rates = weathers[i].rates;
        options.commands = each;
        options.longest = longest;
        options.timeout = std::chrono::milliseconds(500);
        const test::WeatherRunResult run = test::runServeInWeather(options);
        const test::WeatherTally& t = run.tally;
        std::string name = "soak, ";
        name.append(weathers[i].name);
        wrongAll += t.wrong;
        printFigure(name + ": wrong states of " + std::to_string(t.said) + " said", std::to_string(t.wrong),
                    "0", t.wrong == 0);
        printInfo(name + ": commands confirmed, %",
                  format("%.1f", 100.0 * t.confirmed / std::max(1, t.commands)));
        printInfo(name + ": outputs None at quiet moments, %",
                  format("%.1f", 100.0 * t.quietUnknown / std::max(1, t.quietOutputs)));
        printInfo(name + ": commands, in s", std::to_string(t.commands) + " in " + format("%.0f", t.seconds));
        printInfo(name + ": commands a second", format("%.1f", t.commands / std::max(0.001, t.seconds)));
        printInfo(name + ": serve's resident memory at start and end, MB",
                  format("%.1f", double(run.startKb) / 1000) + " / " +
                      format("%.1f", double(run.endKb) / 1000));
        for (const std::string& wrong : run.wrongs)
            std::cerr << wrong;
        if (!run.trouble.empty()) {
            std::cerr << "serve-bench soak, " << weathers[i].name << ": " << run.trouble << '\n';
            result = 1;
        }
    }
    if (wrongAll != 0)
        result = 1;
    return result;
}

// One serve-witness's turns in benchCalls, pooled.
struct CallSide {
    std::string name;
    std::string witness; // empty: this build's
    std::vector<double> callMs;
    std::vector<double> turnP99s;
    std::map<std::string, int> reasons;
    int calls = 0;
    int said = 0;
    int wrong = 0;
};

// "12.3 / 4.5 / 6.7"
std::string joined(const std::vector<double>& values, const char* pattern)
{
    std::string text;
    for (const double value : values)
        text += (text.empty() ? "" : " / ") + format(pattern, value);
    return text;
}

int benchCalls(int calls, int turns, const std::string& before)
{
    std::vector<CallSide> sides;
    if (!before.empty())
        sides.push_back({"before", before, {}, {}, {}, 0, 0, 0});
    sides.push_back({before.empty() ? "serve" : "after", "", {}, {}, {}, 0, 0, 0});
    int result = 0;
    // Turn by turn, each side on the turn's seed: the same calls at the same moments and the same
    // weather for each command the unit gets.
    for (int turn = 0; turn < turns; ++turn) {
        for (CallSide& side : sides) {
            test::WeatherRunOptions options;
            options.seed = std::uint32_t(3800 + turn);
            options.commands = calls;
            options.callsPerSecond = 2;
            // velkast-ctl's own timeout and retries, which serve runs with unless told otherwise.
            options.timeout = std::chrono::milliseconds(2000);
            options.retries = 1;
            options.witness = side.witness;
            const test::WeatherRunResult run = test::runServeInWeather(options);
            side.calls += run.tally.commands;
            side.said += run.tally.said;
            side.wrong += run.tally.wrong;
            side.callMs.insert(side.callMs.end(), run.callMs.begin(), run.callMs.end());
            if (!run.callMs.empty())
                side.turnP99s.push_back(percentile(run.callMs, 0.99) / 1000);
            for (const auto& [reason, count] : run.reasons)
                side.reasons[reason] += count;
            for (const std::string& wrong : run.wrongs)
                std::cerr << wrong;
            std::cerr << "serve-bench calls, " << side.name << ", turn " << turn + 1 << ": "
                      << run.callMs.size() << " responses, " << run.tally.wrong << " wrong states\n";
            if (!run.trouble.empty()) {
                std::cerr << "serve-bench calls, " << side.name << ": " << run.trouble << '\n';
                result = 1;
            }
        }
    }
    for (const CallSide& side : sides) {
        const std::string name = "calls at 2/s, default weather, " + side.name;
        printFigure(name + ": wrong states of " + std::to_string(side.said) + " said",
                    std::to_string(side.wrong), "0", side.wrong == 0);
        if (side.wrong != 0)
            result = 1;
        if (side.callMs.empty())
            continue;
        printInfo(name + ": call to response p50 / p90 / p99 / max, s",
                  joined({percentile(side.callMs, 0.5) / 1000, percentile(side.callMs, 0.9) / 1000,
                          percentile(side.callMs, 0.99) / 1000, percentile(side.callMs, 1) / 1000},
                         "%.2f"));
        printInfo(name + ": p99 of each turn, s", joined(side.turnP99s, "%.2f"));
        std::string reasons;
        for (const auto& [reason, count] : side.reasons)
            reasons += (reasons.empty() ? "" : ", ") + reason + " " + std::to_string(count);
        printInfo(name + ": responses to " + std::to_string(side.calls) + " calls by reason", reasons);
    }
    if (sides.size() == 2 && !sides[0].callMs.empty() && !sides[1].callMs.empty())
        printInfo("calls at 2/s, default weather: p99 after / before",
                  format("%.2f", percentile(sides[1].callMs, 0.99) / percentile(sides[0].callMs, 0.99)));
    return result;
}

int usage()
{
    std::cerr << "usage: serve-bench latency [commands] [idle seconds] | fleet [stations] [commands] | "
                 "soak [commands] [minutes] | calls [calls] [turns] [--before SERVE_WITNESS]\n";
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
        if (arguments[0] == "latency")
            return benchLatency(number(1, 200), number(2, 60));
        if (arguments[0] == "soak")
            return benchSoak(number(1, 20000), number(2, 30));
        if (arguments[0] == "calls") {
            const auto option = std::find(arguments.begin(), arguments.end(), "--before");
            if (option != arguments.end() && option + 1 == arguments.end())
                return usage();
            std::string before;
            std::vector<std::string> counts(arguments.begin(), option);
            if (option != arguments.end()) {
                before = *(option + 1);
                counts.insert(counts.end(), option + 2, arguments.end());
            }
            const auto count = [&counts](std::size_t i, int fallback) {
                return counts.size() > i ? std::atoi(counts[i].c_str()) : fallback;
            };
            return benchCalls(count(1, 200), count(2, 3), before);
        }
        if (arguments[0] == "fleet")
            return benchFleet(number(1, 8), number(2, 50));
        return usage();
    } catch (const std::exception& error) {
        std::cerr << "serve-bench: " << error.what() << '\n';
        return 1;
    } catch (const ctl::Failure& failure) {
        std::cerr << "serve-bench: " << failure.message.toStdString() << '\n';
        return 1;
    }
}
