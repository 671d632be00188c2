/*
 * Drives serve-witness with random commands against a simulator in its weather mode, then checks
 * every ON or OFF that serve said against what the unit really had. The run publishes bursts
 * through a broker and tallies the responses, then stops both programs and reads their files.
 * statesIn turns the trace into claims, UnitHistory turns the history into output masks over time,
 * and each claim is compared with the mask in force at its moment. That works only because both
 * files and nowMicros use the same steady clock, in microseconds.
 */
#include "WeatherRun.h"

#include "BrokerSupport.h"
#include "MosquittoBroker.h"
#include "MqttProbe.h"
#include "SimulatorProcess.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velkast::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Must agree with the station name "weather" that the run gives to serve-witness.
const std::string root = "velkast/weather";

long long nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A folder of its own, removed with everything in it.
struct Folder {
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "velkast-weather-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable string.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
        path = pattern;
    }
    ~Folder()
    {
        // With an error code remove_all reports failures without throwing a filesystem error,
        // which must not leave a destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// serve-witness as a child that never outlives the test; its output goes to a file.
class Witness {
public:
    Witness(const std::vector<std::string>& arguments, const std::string& output)
    {
        std::vector<std::string> argv{VELKAST_WITNESS_EXECUTABLE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Built before the fork: the child of a process with threads must not allocate, since
        // another thread may have held the allocator's lock.
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        // The death signal survives execv, so the kernel kills the child even when the test is
        // itself killed and ~Witness never runs.
        if (pid_ == 0) {
            // Only what is safe between fork and exec in a process with threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        ::close(out);
        if (pid_ < 0)
            throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
    ~Witness()
    {
        // Still positive if stop was not called or gave up; after a successful stop there is
        // nothing left to kill.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    // SIGTERM, as a service manager stops serve; its exit status, or nothing if it did not end.
    std::optional<int> stop()
    {
        ::kill(pid_, SIGTERM);
        for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // An exit with 0 gives 0, and an end by a signal gives -1, so a crash cannot pass
                // for a clean exit.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return std::nullopt;
    }

    long residentKb() const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string field;
        long kb = 0;
        // Goes word by word until the VmRSS: label, whose next word is the size in kB. The result
        // is 0 if the label is not found.
        while (status >> field) {
            if (field == "VmRSS:") {
                status >> kb;
                break;
            }
        }
        return kb;
    }

private:
    pid_t pid_ = -1;
};

// One state the station said: output n is `on`, at `micros`, on `topic`.
struct Said {
    long long micros;
    int output;
    bool on;
    std::string topic;
    std::string payload;
};

std::optional<bool> stateWord(const QJsonValue& value)
{
    if (value == QJsonValue(QStringLiteral("ON")))
        return true;
    if (value == QJsonValue(QStringLiteral("OFF")))
        return false;
    // A missing key or a word such as None claims nothing, so it is not held against the history.
    return std::nullopt;
}

// Every state in the trace, and the trace's lines with their times for a timeline.
std::vector<Said> statesIn(const std::string& trace, std::vector<std::pair<long long, std::string>>& lines)
{
    std::vector<Said> said;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        // Without a first tab, tab + 1 wraps to 0 and this search fails as well, so one test
        // covers both cases. Only two tabs are looked for; later ones stay in the payload.
        const auto tab2 = line.find('\t', tab + 1);
        if (tab == std::string::npos || tab2 == std::string::npos)
            continue;
        const long long micros = std::stoll(line.substr(0, tab));
        const std::string topic = line.substr(tab + 1, tab2 - tab - 1);
        const std::string payload = line.substr(tab2 + 1);
        // Without the root, for a short timeline: "serve output/3 ON".
        lines.emplace_back(micros, "serve " + topic.substr(root.size() + 1) + " " + payload);
        const std::string outputTopic = root + "/output/";
        if (topic.starts_with(outputTopic)) {
            const int n = std::stoi(topic.substr(outputTopic.size()));
            if (payload == "ON" || payload == "OFF")
                said.push_back({micros, n, payload == "ON", topic, payload});
            continue;
        }
        // A payload that is not a JSON object gives an empty one, and so no claims.
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
        if (topic == root + "/state") {
            const QJsonObject outputs = object[QStringLiteral("outputs")].toObject();
            // One state message can make up to eight claims, one for each output it gives as ON or
            // OFF, all with the same time.
            for (int n = 1; n <= 8; ++n) {
                if (const auto on = stateWord(outputs[QString::number(n)]))
                    said.push_back({micros, n, *on, topic, payload});
            }
        } else if (topic == root + "/response") {
            if (const auto on = stateWord(object[QStringLiteral("state")]))
                said.push_back({micros, object[QStringLiteral("output")].toInt(), *on, topic, payload});
        }
    }
    return said;
}

// Draws the word first, then the form: half of the payloads are the bare word, a quarter each are
// JSON with a text or a number as transaction. For index 7 these are "t7" and 7.
std::string payloadFor(std::mt19937& random, int index)
{
    static const char* const words[] = {"ON", "OFF", "TOGGLE"};
    const std::string word = words[std::uniform_int_distribution<int>(0, 2)(random)];
    switch (std::uniform_int_distribution<int>(0, 3)(random)) {
    case 0:
        return R"({"state":")" + word + R"(","transaction":"t)" + std::to_string(index) + "\"}";
    case 1:
        return R"({"state":")" + word + R"(","transaction":)" + std::to_string(index) + "}";
    default:
        return word;
    }
}

} // namespace

// Keeps each line for timelines and, apart from that, the output mask wherever a line sets one.
// The line "2000 command 3 acted 04" is kept as "unit command 3 acted 04" at 2000, with mask 4
// from then on.
UnitHistory::UnitHistory(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        long long micros = 0;
        std::string event;
        words >> micros >> event;
        lines_.emplace_back(micros, "unit " + line.substr(line.find(' ') + 1));
        std::string mask;
        if (event == "start") {
            words >> mask;
        } else if (event == "command") {
            int output = 0;
            std::string what;
            words >> output >> what >> mask;
            // A command that was not acted on changes no output, so the earlier mask stays in
            // force.
            if (what != "acted")
                mask.clear();
        }
        if (!mask.empty())
            masks_.emplace_back(micros, std::stoi(mask, nullptr, 16));
    }
}

// Takes the last mask at or before the moment, which relies on the history being in time order.
// Output n is bit n - 1: mask 0x04 shifted by 2 gives 1, so output 3 is on. Before the first mask
// every output counts as off.
bool UnitHistory::isOn(int output, long long micros) const
{
    int mask = 0;
    for (const auto& [at, outputs] : masks_) {
        if (at > micros)
            break;
        mask = outputs;
    }
    return (mask >> (output - 1) & 1) != 0;
}

std::vector<std::pair<long long, std::string>> UnitHistory::between(long long from, long long to) const
{
    std::vector<std::pair<long long, std::string>> found;
    for (const auto& line : lines_) {
        // Both ends count, so the line at the very moment of a claim is in its timeline.
        if (line.first >= from && line.first <= to)
            found.push_back(line);
    }
    return found;
}

// Lists the commands for the output whether or not the unit acted on them, oldest first as in the
// history. The space that ends the prefix keeps output 1 from matching a number such as 10.
std::vector<long long> UnitHistory::commandsBefore(int output, long long micros) const
{
    std::vector<long long> found;
    const std::string prefix = "unit command " + std::to_string(output) + " ";
    for (const auto& [at, line] : lines_) {
        if (at <= micros && line.starts_with(prefix))
            found.push_back(at);
    }
    return found;
}

WeatherRunResult runServeInWeather(const WeatherRunOptions& options)
{
    WeatherRunResult result;
    WeatherTally& tally = result.tally;
    const auto started = Clock::now();
    // Declared first and so destroyed last: on an early return too, serve and the simulator are
    // gone before the folder with their files is removed.
    Folder folder;
    MosquittoBroker broker;
    const std::string link = folder.file("radio");
    std::vector<std::string> simArguments{"--weather", std::to_string(options.seed),
                                          "--history", folder.file("history"),
                                          "--state",   folder.file("state")};
    if (!options.rates.empty())
        simArguments.insert(simArguments.end(), {"--weather-rates", options.rates});
    simArguments.push_back(link);
    SimulatorProcess sim(simArguments);
    // The link must be there before serve is told to use it as its device.
    sim.awaitReady(link);

    MqttProbe probe(broker);
    // Subscribed before serve starts, so that its first states and its "online" are not missed.
    probe.subscribe(root + "/#");
    Witness serve({broker.url(), "weather", link, std::to_string(options.timeout.count()),
                   std::to_string(options.retries), folder.file("trace")},
                  folder.file("serve-output"));
    if (!probe.waitFor(root + "/link", "online")) {
        result.trouble = "serve did not come online: " + readWholeFile(folder.file("serve-output"));
        return result;
    }
    // Taken once serve is online, as the base to hold endKb against.
    result.startKb = serve.residentKb();

    // One generator, seeded as the simulator is, makes all the choices here, so a seed repeats the
    // same sequence of draws; the timing can still differ.
    std::mt19937 random(options.seed);
    const auto due = started + options.longest;
    // A longest of 0 means no time limit, and time is checked only between bursts. The weights 0,
    // 5, 2, 1, 1 never give an empty burst: one command comes 5 times in 9, two 2 in 9, three or
    // four 1 in 9 each. The minimum keeps the total exact: with 98 of 100 sent, at most 2 follow.
    while (tally.commands < options.commands && (options.longest.count() == 0 || Clock::now() < due)) {
        // A burst: to one output, or to several.
        const int size = std::min(options.commands - tally.commands,
                                  std::discrete_distribution<int>({0, 5, 2, 1, 1})(random));
        const bool oneOutput = std::bernoulli_distribution(0.5)(random);
        const int first = std::uniform_int_distribution<int>(1, 8)(random);
        // Marked before publishing, so that the wait and the tally below look only at responses
        // from here on.
        const std::size_t from = probe.mark();
        for (int i = 0; i < size; ++i) {
            const int n = oneOutput ? first : std::uniform_int_distribution<int>(1, 8)(random);
            probe.publish(root + "/output/" + std::to_string(n) + "/set", payloadFor(random, tally.commands));
            ++tally.commands;
        }
        // Commands run one at a time; a device gone for a while answers them at once.
        if (!probe.waitForCount(root + "/response", std::size_t(size), 60s, from)) {
            result.trouble = "no response to a burst of " + std::to_string(size) + " after command " +
                             std::to_string(tally.commands);
            break;
        }
        for (const MqttMessage& response : probe.messages(root + "/response", from)) {
            const QJsonObject object =
                QJsonDocument::fromJson(QByteArray::fromStdString(response.payload)).object();
            // A response without the field counts as not confirmed.
            tally.confirmed += object[QStringLiteral("confirmed")].toBool() ? 1 : 0;
        }
        // A quiet moment: what each output is said to be now.
        std::map<std::string, std::string> last;
        // Read from the beginning, not from the mark: an output this burst did not touch keeps its
        // value from an earlier message. Later messages overwrite earlier ones.
        for (const MqttMessage& message : probe.messages(root + "/output/+"))
            last[message.topic] = message.payload;
        for (int n = 1; n <= 8; ++n) {
            ++tally.quietOutputs;
            const auto found = last.find(root + "/output/" + std::to_string(n));
            // An output never heard of counts as unknown, just as one said to be None. Each burst
            // adds eight to quietOutputs, so the share of unknowns is taken over outputs, not
            // bursts.
            tally.quietUnknown += found == last.end() || found->second == "None" ? 1 : 0;
        }
        // About three bursts in ten are followed by a pause of 50 to 1500 ms; the others follow at
        // once.
        if (std::bernoulli_distribution(0.3)(random))
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1500)(random)));
    }
    // Late answer-backs come within 9.5 s of their command.
    std::this_thread::sleep_for(options.commands > 100 ? 10s : 4s);
    // Measured before the stop, since a reaped process has no entry in /proc to read.
    result.endKb = serve.residentKb();
    const auto kept = probe.retained(root + "/output/+");
    const long long end = nowMicros();
    // An empty result also differs from 0, so a serve that did not end in time is reported too.
    // The text is appended because trouble may already hold a missing response.
    if (serve.stop() != 0)
        result.trouble += " serve did not end with 0: " + readWholeFile(folder.file("serve-output"));
    sim.stop(SIGTERM);

    // The files are read only after both programs were told to stop and waited for, so that their
    // last lines are included.
    const UnitHistory history(readWholeFile(folder.file("history")));
    std::vector<std::pair<long long, std::string>> traceLines;
    std::vector<Said> said = statesIn(readWholeFile(folder.file("trace")), traceLines);
    // What the broker keeps once everything is quiet is said too, now.
    for (const auto& [topic, payload] : kept) {
        if (payload == "ON" || payload == "OFF")
            said.push_back({end, std::stoi(topic.substr(topic.rfind('/') + 1)), payload == "ON", topic,
                            payload + " (kept by the broker at the end)"});
    }
    for (const Said& state : said) {
        ++tally.said;
        // Compared with the unit at the moment of the claim, not at the end: a state that was true
        // when said stays right when a later command changes it.
        if (state.on == history.isOn(state.output, state.micros))
            continue;
        ++tally.wrong;
        // From the command before the latest one for the output up to the moment it was said.
        const std::vector<long long> commands = history.commandsBefore(state.output, state.micros);
        // With commands at 1,000,000 and 3,000,000 the timeline starts at 900,000, 100 ms before
        // the earlier one, since its late effects may explain the wrong state. With fewer than two
        // commands it covers the last 5 s.
        const long long from =
            commands.size() >= 2 ? commands[commands.size() - 2] - 100'000 : state.micros - 5'000'000;
        auto timeline = history.between(from, state.micros);
        for (const auto& line : traceLines) {
            if (line.first >= from && line.first <= state.micros)
                timeline.push_back(line);
        }
        // Stable, so that at equal times the unit's lines, which were put in first, stay ahead of
        // serve's.
        std::stable_sort(timeline.begin(), timeline.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::ostringstream text;
        text << "seed " << options.seed << " rates '" << options.rates << "': " << state.topic
             << " said output " << state.output << " " << (state.on ? "ON" : "OFF")
             << " while the unit had it " << (state.on ? "off" : "on") << " (" << state.payload << ")\n";
        // Times are relative to the claim: a line at 900,000 for a claim at 3,250,000 prints as
        // -2350 ms.
        for (const auto& [at, line] : timeline)
            text << "  " << double(at - state.micros) / 1000.0 << " ms  " << line << "\n";
        result.wrongs.push_back(text.str());
    }
    // Counts the whole run, with the start of the programs, the final wait and the comparison.
    tally.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

} // namespace velkast::test
