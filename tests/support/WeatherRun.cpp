#include "WeatherRun.h"

#include "BrokerSupport.h"
#include "ModbusRandomClient.h"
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

// The most set messages in one burst (the weights of a burst's size below).
constexpr int longestBurst = 4;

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
    Witness(const std::string& executable, const std::vector<std::string>& arguments,
            const std::string& output)
    {
        std::vector<std::string> argv{executable};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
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

// The longest one command may take: pressed up to twice with every try waiting the whole timeout, and
// the port lost and opened again meanwhile.
std::chrono::milliseconds slowestCommand(const WeatherRunOptions& options)
{
    return 2 * (options.retries + 1) * options.timeout + 500ms;
}

// The longest a Modbus write may wait for its reply: a burst of set messages ahead of it, then its own
// coils.
std::chrono::milliseconds slowestModbusWrite(const WeatherRunOptions& options)
{
    return (longestBurst + ModbusRandomClient::longestWrite) * slowestCommand(options) + 5s;
}

using Timeline = std::vector<std::pair<long long, std::string>>;

// The lines of every source from `from` to `to`, in time order, each with its time from `origin`.
std::string timelineText(std::vector<const Timeline*> sources, long long from, long long to, long long origin)
{
    Timeline timeline;
    for (const Timeline* source : sources) {
        for (const auto& line : *source) {
            if (line.first >= from && line.first <= to)
                timeline.push_back(line);
        }
    }
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::ostringstream text;
    for (const auto& [at, line] : timeline)
        text << "  " << double(at - origin) / 1000.0 << " ms  " << line << "\n";
    return text.str();
}

// Where a timeline for output n, wrong at `micros`, begins: at the command before its latest one.
long long timelineStart(const UnitHistory& history, int output, long long micros)
{
    const std::vector<long long> commands = history.commandsBefore(output, micros);
    return commands.size() >= 2 ? commands[commands.size() - 2] - 100'000 : micros - 5'000'000;
}

// A Modbus reply gives what the station held when it answered, and the history's times are when the
// unit acted. The moment it answered is not seen from here; it lies between the request leaving and the
// reply arriving. So, by the rule the MQTT trace is held to (the states at the moment they were said),
// a reply is right when the unit held every state it gives, all at once, at some moment of that window:
// a command the unit acted on after the face answered, while the reply was still on its way, must not
// make it wrong. A read's states are one snapshot, and a write's reply comes when its last coil is
// confirmed, its others already so; either says its states together.
void checkModbus(const std::vector<ModbusReply>& replies, const UnitHistory& history,
                 const Timeline& traceLines, const WeatherRunOptions& options, WeatherRunResult& result)
{
    ModbusTally& tally = result.tally.modbus;
    Timeline modbusLines;
    for (const ModbusReply& reply : replies) {
        if (reply.write)
            modbusLines.emplace_back(reply.asked, "modbus " + reply.request + " asked");
        modbusLines.emplace_back(reply.received, "modbus " + reply.request + " -> " + reply.answer);
    }
    const auto holds = [](int mask, const std::pair<int, bool>& state) {
        return ((mask >> (state.first - 1) & 1) != 0) == state.second;
    };
    for (const ModbusReply& reply : replies) {
        ++tally.replies;
        tally.exceptions += reply.exception ? 1 : 0;
        tally.confirmedWrites += reply.write && !reply.exception ? 1 : 0;
        tally.coilReads += reply.coilRead ? 1 : 0;
        if (reply.states.empty())
            continue;
        ++tally.checked;
        const std::vector<int> masks = history.masksBetween(reply.asked, reply.received);
        std::vector<int> wrong;
        for (const auto& state : reply.states) {
            ++tally.states;
            if (std::none_of(masks.begin(), masks.end(), [&](int mask) { return holds(mask, state); }))
                wrong.push_back(state.first);
        }
        const bool together = std::any_of(masks.begin(), masks.end(), [&](int mask) {
            return std::all_of(reply.states.begin(), reply.states.end(),
                               [&](const auto& state) { return holds(mask, state); });
        });
        if (wrong.empty() && together)
            continue;
        tally.wrong += int(wrong.size());
        tally.torn += wrong.empty() ? 1 : 0;
        const int output = wrong.empty() ? reply.states.front().first : wrong.front();
        const Timeline unit = history.between(timelineStart(history, output, reply.asked), reply.received);
        std::ostringstream text;
        text << "seed " << options.seed << " rates '" << options.rates << "': modbus " << reply.request
             << " -> " << reply.answer << ", asked " << double(reply.received - reply.asked) / 1000.0
             << " ms before its reply, said ";
        for (const auto& [n, on] : reply.states)
            text << n << (on ? "=on " : "=off ");
        if (wrong.empty()) {
            text << "- each held, never all at once\n";
        } else {
            text << "- the unit held output";
            for (const int n : wrong)
                text << " " << n;
            text << " so at no moment from request to reply\n";
        }
        text << timelineText({&unit, &traceLines, &modbusLines}, timelineStart(history, output, reply.asked),
                             reply.received, reply.received);
        result.modbusWrongs.push_back(text.str());
    }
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

// Bursts of set messages, each answered before the next, with a quiet moment after each: the trouble
// that ended them early, if any.
std::string sendBursts(MqttProbe& probe, const WeatherRunOptions& options, Clock::time_point started,
                       WeatherTally& tally)
{
    std::mt19937 random(options.seed);
    const auto due = started + options.longest;
    while (tally.commands < options.commands && (options.longest.count() == 0 || Clock::now() < due)) {
        // A burst: to one output, or to several.
        static_assert(longestBurst == 4);
        const int size = std::min(options.commands - tally.commands,
                                  std::discrete_distribution<int>({0, 5, 2, 1, 1})(random));
        const bool oneOutput = std::bernoulli_distribution(0.5)(random);
        const int first = std::uniform_int_distribution<int>(1, 8)(random);
        const std::size_t from = probe.mark();
        for (int i = 0; i < size; ++i) {
            const int n = oneOutput ? first : std::uniform_int_distribution<int>(1, 8)(random);
            probe.publish(root + "/output/" + std::to_string(n) + "/set", payloadFor(random, tally.commands));
            ++tally.commands;
        }
        // Commands run one at a time; a device gone for a while answers them at once.
        if (!probe.waitForCount(root + "/response", std::size_t(size), 60s, from))
            return "no response to a burst of " + std::to_string(size) + " after command " +
                   std::to_string(tally.commands);
        // A quiet moment: what each output is said to be now.
        std::map<std::string, std::string> last;
        for (const MqttMessage& message : probe.messages(root + "/output/+"))
            last[message.topic] = message.payload;
        for (int n = 1; n <= 8; ++n) {
            ++tally.quietOutputs;
            const auto found = last.find(root + "/output/" + std::to_string(n));
            tally.quietUnknown += found == last.end() || found->second == "None" ? 1 : 0;
        }
        if (std::bernoulli_distribution(0.3)(random))
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1500)(random)));
    }
    return {};
}

// Home Assistant's calls: independent clicks, so the gaps between them are drawn as a Poisson process's,
// each an ON or OFF at QoS 1 with a transaction to any output, none waiting for another's response. Each
// call's time to its response goes to `result.callMs`. The trouble, if any.
std::string callAtPace(MqttProbe& probe, const WeatherRunOptions& options, Clock::time_point started,
                       WeatherRunResult& result)
{
    WeatherTally& tally = result.tally;
    std::mt19937 random(options.seed);
    std::exponential_distribution<double> gap(options.callsPerSecond);
    const std::size_t from = probe.mark();
    std::vector<Clock::time_point> sent;
    // The calls keep to their own times even when a publication is slow.
    auto next = Clock::now();
    const auto due = started + options.longest;
    while (tally.commands < options.commands && (options.longest.count() == 0 || Clock::now() < due)) {
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(random)));
        const int n = std::uniform_int_distribution<int>(1, 8)(random);
        const bool on = std::bernoulli_distribution(0.5)(random);
        std::this_thread::sleep_until(next);
        sent.push_back(Clock::now());
        probe.publish(root + "/output/" + std::to_string(n) + "/set",
                      R"({"state":")" + std::string(on ? "ON" : "OFF") + R"(","transaction":)" +
                          std::to_string(tally.commands) + "}");
        ++tally.commands;
    }
    // A full queue drains one command at a time: waiting goes on while responses keep coming.
    std::size_t answered = 0;
    while (answered < sent.size()) {
        probe.waitForCount(root + "/response", sent.size(), slowestCommand(options) + 5s, from);
        const std::size_t now = probe.messages(root + "/response", from).size();
        if (now == answered)
            break;
        answered = now;
    }
    std::vector<bool> seen(sent.size(), false);
    for (const MqttMessage& response : probe.messages(root + "/response", from)) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(response.payload)).object();
        const int call = object[QStringLiteral("transaction")].toInt(-1);
        if (call < 0 || std::size_t(call) >= sent.size() || seen[std::size_t(call)])
            return "a response to no call of this run: " + response.payload;
        seen[std::size_t(call)] = true;
        result.callMs.push_back(
            std::chrono::duration<double, std::milli>(response.arrived - sent[std::size_t(call)]).count());
    }
    if (answered < sent.size())
        return "responses to " + std::to_string(answered) + " of " + std::to_string(sent.size()) + " calls";
    return {};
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

int UnitHistory::maskAt(long long micros) const
{
    int mask = 0;
    for (const auto& [at, outputs] : masks_) {
        if (at > micros)
            break;
        mask = outputs;
    }
    return mask;
}

bool UnitHistory::isOn(int output, long long micros) const
{
    return (maskAt(micros) >> (output - 1) & 1) != 0;
}

std::vector<int> UnitHistory::masksBetween(long long from, long long to) const
{
    std::vector<int> found{maskAt(from)};
    for (const auto& [at, outputs] : masks_) {
        if (at > from && at <= to)
            found.push_back(outputs);
    }
    return found;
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
    sim.awaitReady(link);

    MqttProbe probe(broker);
    probe.subscribe(root + "/#");
    std::vector<std::string> serveArguments{broker.url(),
                                            "weather",
                                            link,
                                            std::to_string(options.timeout.count()),
                                            std::to_string(options.retries),
                                            folder.file("trace")};
    const int modbusPort = options.modbus ? freeLoopbackPort() : 0;
    if (options.modbus)
        serveArguments.push_back(std::to_string(modbusPort));
    Witness serve(options.witness.empty() ? std::string(VELKAST_WITNESS_EXECUTABLE) : options.witness,
                  serveArguments, folder.file("serve-output"));
    // The station listens for Modbus clients before it connects to the broker.
    if (!probe.waitFor(root + "/link", "online")) {
        result.trouble = "serve did not come online: " + readWholeFile(folder.file("serve-output"));
        return result;
    }
    result.startKb = serve.residentKb();
    std::optional<ModbusRandomClient> modbus;
    if (options.modbus) {
        try {
            modbus.emplace(ModbusClientOptions{modbusPort, options.seed, slowestModbusWrite(options)});
        } catch (const std::runtime_error& error) {
            result.trouble = error.what();
            return result;
        }
    }

    result.trouble = options.callsPerSecond > 0 ? callAtPace(probe, options, started, result)
                                                : sendBursts(probe, options, started, tally);
    // The last write's verdict comes; reads go on while the last answer-backs come.
    if (modbus)
        modbus->stopWriting();
    // Late answer-backs come within 9.5 s of their command.
    std::this_thread::sleep_for(options.commands > 100 ? 10s : 4s);
    if (modbus) {
        modbus->stop();
        if (!modbus->trouble().empty())
            result.trouble += " modbus: " + modbus->trouble();
    }
    result.endKb = serve.residentKb();
    for (const MqttMessage& response : probe.messages(root + "/response")) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(response.payload)).object();
        tally.confirmed += object[QStringLiteral("confirmed")].toBool() ? 1 : 0;
        const QJsonValue reason = object[QStringLiteral("reason")];
        ++result.reasons[reason.isString() ? reason.toString().toStdString() : "done"];
    }
    const auto kept = probe.retained(root + "/output/+");
    const long long end = nowMicros();
    if (serve.stop() != 0)
        result.trouble += " serve did not end with 0: " + readWholeFile(folder.file("serve-output"));
    sim.stop(SIGTERM);

    const UnitHistory history(readWholeFile(folder.file("history")));
    Timeline traceLines;
    std::vector<Said> said = statesIn(readWholeFile(folder.file("trace")), traceLines);
    // What the broker keeps once everything is quiet is said too, now.
    for (const auto& [topic, payload] : kept) {
        if (payload == "ON" || payload == "OFF")
            said.push_back({end, std::stoi(topic.substr(topic.rfind('/') + 1)), payload == "ON", topic,
                            payload + " (kept by the broker at the end)"});
    }
    for (const Said& state : said) {
        ++tally.said;
        if (state.on == history.isOn(state.output, state.micros))
            continue;
        ++tally.wrong;
        // From the command before the latest one for the output up to the moment it was said.
        const long long from = timelineStart(history, state.output, state.micros);
        const Timeline unit = history.between(from, state.micros);
        std::ostringstream text;
        text << "seed " << options.seed << " rates '" << options.rates << "': " << state.topic
             << " said output " << state.output << " " << (state.on ? "ON" : "OFF")
             << " while the unit had it " << (state.on ? "off" : "on") << " (" << state.payload << ")\n"
             << timelineText({&unit, &traceLines}, from, state.micros, state.micros);
        result.wrongs.push_back(text.str());
    }
    if (modbus)
        checkModbus(modbus->replies(), history, traceLines, options, result);
    tally.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

} // namespace velkast::test
