// velkast-ctl as scripts run it: a copy of the program in a folder of its own with its Velkast.ini,
// the simulated radio module or a scripted one on the other side of a pseudo-terminal.
#include "AnswerBackLine.h"
#include "CtlProgram.h"
#include "DeviceClaim.h"
#include "EventLoop.h"
#include "OrdinaryUser.h"
#include "OutputCommand.h"
#include "PortIo.h"
#include "PseudoTerminal.h"
#include "ScriptedModule.h"
#include "SerialTestSupport.h"
#include "Simulator.h"
#include "WindowFixture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace velkast;
using namespace std::chrono_literals;

namespace {

using test::answerBackLine;
using test::answerBackText;
using test::CtlProgram;
using test::Outcome;

QString command(int output)
{
    return QString::fromStdString(protocol::commandText(output));
}

// The last `count` lines the simulator received.
QStringList lastReceived(const test::Simulator& sim, qsizetype count)
{
    const QStringList all = sim.received();
    return all.mid(std::max<qsizetype>(0, all.size() - count));
}

// ---- against the simulated radio module ----------------------------------------------------------

struct OutputExpected {
    int output;
    const char* state; // nullptr: none confirmed
    int attempts;
    int presses = 0; // set only
};

struct SimCase {
    const char* name;
    QStringList simOptions;
    std::vector<QStringList> before; // calls that put the outputs in a state first
    QStringList arguments;
    int status;
    std::vector<OutputExpected> outputs;
    const char* reason = nullptr; // of a failure
};

const SimCase simCases[] = {
    {"PressConfirmed", {}, {}, {"press", "3"}, 0, {{3, "on", 1}}},
    {"PressReportsOff", {}, {{"press", "3"}}, {"press", "3"}, 0, {{3, "off", 1}}},
    {"SeveralOutputsInOrder",
     {},
     {},
     {"press", "1", "2", "8"},
     0,
     {{1, "on", 1}, {2, "on", 1}, {8, "on", 1}}},
    // The module took the command, so the unit may have acted: never sent again.
    {"LostAnswerBackLeavesTheStateUnknown",
     {"--drop-first", "1"},
     {},
     {"press", "3", "--timeout", "0.3", "--retries", "2"},
     75,
     {{3, nullptr, 1}},
     "state_unknown"},
    {"RefusedCommandIsSentAgain", {"--refuse-first", "1"}, {}, {"press", "3"}, 0, {{3, "on", 2}}},
    {"SetOnFromOff", {}, {}, {"set", "3=on"}, 0, {{3, "on", 1, 1}}},
    {"SetOnFromOn", {}, {{"press", "3"}}, {"set", "3=on"}, 0, {{3, "on", 2, 2}}},
    {"SetOffFromOn", {}, {{"press", "3"}}, {"set", "3=off"}, 0, {{3, "off", 1, 1}}},
    {"SetOffFromOff", {}, {}, {"set", "3=OFF"}, 0, {{3, "off", 2, 2}}},
    {"SetSeveral",
     {},
     {{"press", "2"}},
     {"set", "1=on", "2=on", "7=off"},
     0,
     {{1, "on", 1, 1}, {2, "on", 2, 2}, {7, "off", 2, 2}}},
    {"SetSendsARefusedCommandAgain", {"--refuse-first", "1"}, {}, {"set", "3=on"}, 0, {{3, "on", 2, 1}}},
    {"NoiseBetweenLines",
     {"--noise", "40", "--seed", "11"},
     {},
     {"press", "5", "6"},
     0,
     {{5, "on", 1}, {6, "on", 1}}},
    // Bytes at the line's own pace: the lines come a byte or two at a time.
    {"AtTheLinesPace", {"--pace"}, {}, {"press", "4", "4"}, 0, {{4, "on", 1}, {4, "off", 1}}},
};

// Whatever the call came to, each state it reports is the one the unit holds: the last report of
// each output, since a later press of it changes it again.
void expectTheUnitsStates(const QJsonObject& report, const test::Simulator& sim)
{
    std::map<int, QJsonValue> last;
    for (const QJsonValue& entry : report["outputs"].toArray())
        last[entry["output"].toInt()] = entry["state"];
    for (const auto& [output, state] : last) {
        if (state.isNull())
            continue;
        EXPECT_EQ(state.toString() == "on", sim.isOn(output))
            << "output " << output << " reported " << state.toString().toStdString();
    }
}

class CtlAgainstSimulator : public ::testing::TestWithParam<SimCase> {};

TEST_P(CtlAgainstSimulator, ConfirmsFromTheAnswerBack)
{
    const SimCase& c = GetParam();
    test::Simulator sim(c.simOptions);
    CtlProgram ctl;
    // The port comes from the settings file, as the window remembered it.
    ctl.settings({{3, sim.link()}}, QStringLiteral("COM3"));
    for (const QStringList& before : c.before)
        ASSERT_EQ(ctl.run(before).status, 0);
    const qsizetype receivedBefore = sim.received().size();

    const Outcome outcome = ctl.run(c.arguments + QStringList{"--json"});
    ASSERT_EQ(outcome.status, c.status) << outcome;
    const QJsonObject report = outcome.json();
    EXPECT_EQ(report["port"].toString(), "COM3");
    EXPECT_EQ(report["exit_status"].toInt(), c.status);
    EXPECT_EQ(report["reason"].toString(), c.reason ? c.reason : "");
    expectTheUnitsStates(report, sim);
    const QJsonArray outputs = report["outputs"].toArray();
    ASSERT_EQ(outputs.size(), qsizetype(c.outputs.size())) << outcome;
    QStringList commands;
    for (std::size_t i = 0; i < c.outputs.size(); ++i) {
        const OutputExpected& expected = c.outputs[i];
        const QJsonObject output = outputs[qsizetype(i)].toObject();
        SCOPED_TRACE(expected.output);
        EXPECT_EQ(output["output"].toInt(), expected.output);
        EXPECT_EQ(output["confirmed"].toBool(), expected.state != nullptr);
        EXPECT_EQ(output["state"], expected.state ? QJsonValue(expected.state) : QJsonValue());
        EXPECT_EQ(output["attempts"].toInt(), expected.attempts);
        if (expected.presses) {
            EXPECT_EQ(output["presses"].toInt(), expected.presses);
        }
        EXPECT_EQ(output["round_trip_ms"].isDouble(), expected.state != nullptr);
        for (int k = 0; k < expected.attempts; ++k)
            commands << command(expected.output);
    }
    // Exactly the window's commands, whole, one per attempt, and nothing else.
    EXPECT_EQ(report["sent"].toVariant().toStringList(), commands);
    ASSERT_TRUE(test::waitUntil([&] { return sim.received().size() - receivedBefore >= commands.size(); }));
    EXPECT_EQ(sim.received().mid(receivedBefore), commands);

    // Without --json: a line per confirmed output on stdout, the fault on stderr.
    if (c.status != 0) {
        EXPECT_TRUE(outcome.err.startsWith("velkast-ctl: COM3")) << outcome;
        EXPECT_EQ(outcome.err.count('\n'), 1) << outcome;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CtlAgainstSimulator, ::testing::ValuesIn(simCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- radios as they really behave, with any number of retries --------------------------------------

struct RadioCase {
    const char* name;
    QStringList simOptions;
    QStringList arguments;
    int status;
    std::vector<OutputExpected> outputs; // attempts 0: one per retry and one more
    const char* reason;
    int unit; // the outputs the unit holds after the call
};

const RadioCase radioCases[] = {
    // The answer-back comes after the time-out: the module took the command, so the unit may have
    // acted and it is not sent again (sent again, the unit would toggle twice).
    {"LateAnswerBackSetOn",
     {"--late", "1500"},
     {"set", "4=on", "--timeout", "1"},
     75,
     {{4, nullptr, 1, 1}},
     "state_unknown",
     0x08},
    {"LateAnswerBackSetOff",
     {"--late", "1500"},
     {"set", "3=off", "--timeout", "1"},
     75,
     {{3, nullptr, 1, 1}},
     "state_unknown",
     0x04},
    // Each answer-back twice, 30 ms apart: each is counted once.
    {"RepeatedAnswerBacks", {"--repeat"}, {"press", "1", "1"}, 0, {{1, "on", 1}, {1, "off", 1}}, "", 0x00},
    {"RepeatedAnswerBacksSet", {"--repeat"}, {"set", "2=off"}, 0, {{2, "off", 2, 2}}, "", 0x00},
    // The echo of a command carries the tag and ends in 00 and the mask, as "on" would.
    {"EchoedCommands", {"--echo"}, {"press", "1", "1"}, 0, {{1, "on", 1}, {1, "off", 1}}, "", 0x00},
    {"EchoedAndRepeated", {"--echo", "--repeat"}, {"set", "6=off"}, 0, {{6, "off", 2, 2}}, "", 0x00},
    {"Refused", {"--refuse"}, {"press", "1"}, 75, {{1, nullptr, 0}}, "refused", 0x00},
};

using RadioParam = std::tuple<RadioCase, int>;

class CtlAgainstRadios : public ::testing::TestWithParam<RadioParam> {};

TEST_P(CtlAgainstRadios, NeverSayAStateTheUnitDoesNotHave)
{
    const auto& [c, retries] = GetParam();
    test::Simulator sim(c.simOptions);
    CtlProgram ctl;
    ctl.settings({{3, sim.link()}});
    const Outcome outcome =
        ctl.run(c.arguments + QStringList{"--port", "COM3", "--json", "--retries", QString::number(retries)});
    ASSERT_EQ(outcome.status, c.status) << outcome;
    const QJsonObject report = outcome.json();
    EXPECT_EQ(report["reason"].toString(), c.reason);
    const QJsonArray outputs = report["outputs"].toArray();
    ASSERT_EQ(outputs.size(), qsizetype(c.outputs.size())) << outcome;
    for (std::size_t i = 0; i < c.outputs.size(); ++i) {
        const OutputExpected& expected = c.outputs[i];
        const QJsonObject output = outputs[qsizetype(i)].toObject();
        EXPECT_EQ(output["state"], expected.state ? QJsonValue(expected.state) : QJsonValue()) << i;
        EXPECT_EQ(output["attempts"].toInt(), expected.attempts ? expected.attempts : retries + 1) << i;
        if (expected.presses) {
            EXPECT_EQ(output["presses"].toInt(), expected.presses);
        }
    }
    EXPECT_EQ(sim.outputs(), c.unit);
    expectTheUnitsStates(report, sim);
}

INSTANTIATE_TEST_SUITE_P(Cases, CtlAgainstRadios,
                         ::testing::Combine(::testing::ValuesIn(radioCases), ::testing::Values(0, 1, 3)),
                         [](const auto& testCase) {
                             return std::string(std::get<0>(testCase.param).name) + "Retries" +
                                    std::to_string(std::get<1>(testCase.param));
                         });

// While press waits for the answer-back, the device goes away, or a signal asks it to end.
struct WaitCase {
    const char* name;
    int signal; // 0: the module is pulled out
    int status;
    const char* reason;
};

const WaitCase waitCases[] = {
    {"DeviceLost", 0, 74, "io"},
    {"Sigint", SIGINT, 75, "interrupted"},
    {"Sigterm", SIGTERM, 75, "interrupted"},
};

class CtlWhileWaiting : public ::testing::TestWithParam<WaitCase> {};

TEST_P(CtlWhileWaiting, EndsWithTheCommandWholeAndThePortFree)
{
    const WaitCase& c = GetParam();
    test::Simulator sim({"--late", "60000"});
    CtlProgram ctl;
    ctl.settings({{3, sim.link()}});
    QProcess press;
    press.start(ctl.executable(), {"press", "2", "--port", "COM3", "--timeout", "120", "--json"});
    ASSERT_TRUE(sim.waitForReceived(command(2)));
    if (c.signal)
        ::kill(pid_t(press.processId()), c.signal);
    else
        sim.kill();
    ASSERT_TRUE(press.waitForFinished(20000));
    EXPECT_EQ(press.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(press.exitCode(), c.status) << press.readAllStandardError().toStdString();
    const QJsonObject report = QJsonDocument::fromJson(press.readAllStandardOutput()).object();
    EXPECT_EQ(report["reason"].toString(), c.reason);
    EXPECT_EQ(report["exit_status"].toInt(), c.status);
    EXPECT_FALSE(report["outputs"][0]["state"].isString());
    if (c.signal) {
        // The one command, whole, and the port free for the next program.
        EXPECT_EQ(sim.received(), QStringList{command(2)});
        EXPECT_TRUE(serial::claimDevice(sim.link()).isFree());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CtlWhileWaiting, ::testing::ValuesIn(waitCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(CtlText, PrintsOneLinePerOutputAndNothingWhenQuiet)
{
    test::Simulator sim;
    CtlProgram ctl;
    ctl.settings({{3, sim.link()}});
    const Outcome text = ctl.run({"press", "4", "1", "--port", "COM3"});
    EXPECT_EQ(text.status, 0) << text;
    EXPECT_EQ(text.out, "output 4: on\noutput 1: on\n"); // no colour in a pipe
    EXPECT_EQ(text.err, "");
    const Outcome quiet = ctl.run({"set", "4=off", "--port", "COM3", "--quiet"});
    EXPECT_EQ(quiet.status, 0) << quiet;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(lastReceived(sim, 1), QStringList{command(4)});
}

// ---- against a scripted module: answers the simulator never gives -------------------------------

using test::ScriptedModule;

struct ScriptCase {
    const char* name;
    std::vector<std::string> replies;
    QStringList arguments;
    int status;
    int commands; // the module received
    const char* stderrHas;
};

const std::string ok = "OK\r\n";
const ScriptCase scriptCases[] = {
    // A unit that always reports output 3 off, whatever it is told: the second "off" may be a repeat
    // of the first, so nothing is said of the state.
    {"SetFindsTheStateRepeated",
     {ok + answerBackLine("04", "04")},
     {"set", "3=on", "--timeout", "0.3"},
     75,
     2,
     "state unknown"},
    // The unit answered, so no resend: that would press again.
    {"UndecodableAnswerBack",
     {ok + answerBackLine("00", "G4")},
     {"press", "3", "--timeout", "0.3"},
     65,
     1,
     "cannot be decoded"},
    {"AnswerBackForAnotherOutput",
     {ok + answerBackLine("00", "02")},
     {"press", "3", "--timeout", "0.3", "--retries", "0"},
     75,
     1,
     "no answer-back for output 3"},
    // Cut at the line bound, the answer-back in it was never sent whole.
    {"AnswerBackInALineCutAtTheBound",
     {answerBackLine("00", "04").substr(0, 41) + std::string(5000, 'x') + "\r\n"},
     {"press", "3", "--timeout", "0.3", "--retries", "0"},
     75,
     1,
     "no answer-back for output 3"},
    // Noise, the reply after noise, and an answer-back for another output before the right one.
    {"GoodAnswerBackAfterOthers",
     {"\x01\x7f\xfe junk\r\n\x02OK\r\n" + answerBackLine("00", "01") + answerBackLine("04", "04")},
     {"press", "3"},
     0,
     1,
     ""},
    {"AnswerBackBeforeTheModulesOk",
     {answerBackLine("00", "04") + ok},
     {"press", "3", "--retries", "0"},
     0,
     1,
     ""},
    {"LfOnlyLineEnds", {"OK\n" + answerBackText("00", "04") + "\n"}, {"press", "3"}, 0, 1, ""},
    // The rest of a 5000-byte line looks like the answer-back "off"; the real one after it says on.
    {"TheRestOfALongLineIsNoAnswerBack",
     {ok + std::string(5000 - 44, 'x') + answerBackLine("04", "04") + answerBackLine("00", "04"),
      ok + answerBackLine("04", "04")},
     {"set", "3=off"},
     0,
     2,
     ""},
    {"RefusedWithoutRetries", {"NG\r\n"}, {"press", "3", "--retries", "0"}, 75, 1, "refused the command"},
};

class CtlAgainstScriptedModule : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(CtlAgainstScriptedModule, TakesOnlyAWholeAnswerBackForTheOutput)
{
    const ScriptCase& c = GetParam();
    ScriptedModule module(c.replies);
    CtlProgram ctl;
    ctl.settings({});
    const Outcome outcome =
        ctl.run(c.arguments + QStringList{"--port", QString::fromStdString(module.device())});
    EXPECT_EQ(outcome.status, c.status) << outcome;
    EXPECT_TRUE(outcome.err.contains(c.stderrHas)) << outcome;
    EXPECT_EQ(module.commands(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(Cases, CtlAgainstScriptedModule, ::testing::ValuesIn(scriptCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A module that never replies never took the command: sent again after each reply time (here the
// time-out, the shorter), and no longer waited for than they add up to (a wide margin for a loaded
// machine).
TEST(CtlTiming, ASilentModuleIsAskedAgainAfterEachTimeOut)
{
    ScriptedModule module({""});
    CtlProgram ctl;
    ctl.settings({});
    const Outcome outcome = ctl.run({"press", "3", "--port", QString::fromStdString(module.device()),
                                     "--timeout", "0.4", "--retries", "2", "--json"});
    EXPECT_EQ(outcome.status, 75) << outcome;
    EXPECT_EQ(outcome.json()["reason"].toString(), "no_answer_back");
    EXPECT_TRUE(outcome.err.contains("no answer-back for output 3 within 0.4 s, and no reply from the radio "
                                     "module (3 commands)"))
        << outcome;
    EXPECT_EQ(module.commands(), 3);
    EXPECT_GE(outcome.elapsed, 1200ms);
    EXPECT_LT(outcome.elapsed, 1200ms + 5s);
}

// The module's NG is said at once, not after the time-out; the unit did not act.
TEST(CtlTiming, ARefusalIsSaidAtOnce)
{
    test::Simulator sim({"--refuse"});
    CtlProgram ctl;
    ctl.settings({{3, sim.link()}});
    const Outcome outcome = ctl.run({"press", "1", "--port", "COM3", "--timeout", "60", "--json"});
    EXPECT_EQ(outcome.status, 75) << outcome;
    EXPECT_LT(outcome.elapsed, 30s);
    const QJsonObject report = outcome.json();
    EXPECT_EQ(report["reason"].toString(), "refused");
    EXPECT_EQ(report["outputs"][0]["attempts"].toInt(), 2);
    EXPECT_TRUE(outcome.err.contains("the radio module refused the command for output 1 (NG to 2 commands)"))
        << outcome;
    EXPECT_EQ(sim.outputs(), 0);
}

// A line begun before the command is no answer to it: its end arriving after the command completes
// a line that would read as output 3's answer-back, had the partial line not been dropped.
TEST(CtlResBuf, APartialLineIsDroppedBeforeEachCommand)
{
    ScriptedModule module({",00,04\r\n"});
    module.send(test::answerBackHead);
    CtlProgram ctl;
    ctl.settings({});
    const Outcome outcome = ctl.run({"press", "3", "--json", "--timeout", "0.3", "--retries", "0", "--port",
                                     QString::fromStdString(module.device())});
    EXPECT_EQ(outcome.status, 75) << outcome;
    EXPECT_EQ(outcome.json()["received"].toVariant().toStringList(), QStringList{",00,04"});
}

// ---- the port: held, denied, missing ---------------------------------------------------------------

TEST(CtlPorts, ListsEachPortWithItsDeviceAndWhyNotFree)
{
    test::Simulator sim;
    test::PseudoTerminal held;
    const QString heldDevice = test::devicePath(held);
    const int holder = ::open(QFile::encodeName(heldDevice).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0); // as picocom holds a port
    CtlProgram ctl;
    ctl.settings({{3, sim.link()}, {4, heldDevice}, {5, ctl.filePath("no-such-device")}});

    const Outcome text = ctl.run({"ports"});
    EXPECT_EQ(text.status, 0) << text;
    const QString byThisProcess = QStringLiteral("held by another program (process %1").arg(::getpid());
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << text;
    EXPECT_EQ(lines[0], "COM3\t" + sim.link() + "\tfree");
    EXPECT_TRUE(lines[1].startsWith("COM4\t" + heldDevice + "\t" + byThisProcess)) << text;

    const QJsonArray ports = ctl.run({"ports", "--json"}).json()["ports"].toArray();
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[1].toObject()["state"].toString(), "held");
    EXPECT_TRUE(ports[1].toObject()["why"].toString().startsWith(byThisProcess));

    // Pressing on it says the same, and sends nothing.
    const Outcome press = ctl.run({"press", "1", "--port", "COM4"});
    EXPECT_EQ(press.status, 75) << press;
    EXPECT_TRUE(press.err.contains(byThisProcess)) << press;
    EXPECT_EQ(held.drain(), "");
    ::close(holder);
}

// `ports` tells what it can without opening any device, and only --probe opens a free one. inotify
// reports every open of the device node, whoever makes it: a device never opened had no modem line
// raised, since the terminal layer raises DTR and RTS on an open (a pseudo-terminal has no lines to
// read back). Exclusive mode is what only an open tells.
struct PortsCase {
    const char* name;
    QStringList options;
    const char* exclusive; // the line's last field for the device in exclusive mode
    int opensOfFree;       // of the free device, by each run
    const char* says;      // on stderr
};

const PortsCase portsCases[] = {
    {"WithoutOpening",
     {},
     "free",
     0,
     "velkast-ctl: listed without opening the devices (--probe opens each free one)\n"},
    {"Probing",
     {"--probe"},
     "held by another program (in exclusive mode)",
     1,
     "velkast-ctl: listed by opening each free device\n"},
};

class CtlPortsLooking : public ::testing::TestWithParam<PortsCase> {};

TEST_P(CtlPortsLooking, OpensADeviceOnlyWhenProbing)
{
    const PortsCase& c = GetParam();
    test::PseudoTerminal free;
    test::PseudoTerminal exclusive;
    const QString freeDevice = test::devicePath(free);
    const QString exclusiveDevice = test::devicePath(exclusive);
    // Set as a holder sets it, through a descriptor of this process.
    const int holder = ::open(exclusive.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    CtlProgram ctl;
    ctl.settings({{2, freeDevice}, {3, exclusiveDevice}, {4, QStringLiteral("/dev/null")}});
    serial::test::OpenCounter freeOpens(freeDevice);
    serial::test::OpenCounter exclusiveOpens(exclusiveDevice);

    const Outcome text = ctl.run(QStringList{"ports"} + c.options);
    EXPECT_EQ(text.status, 0) << text;
    EXPECT_EQ(text.out, QStringLiteral("COM2\t%1\tfree\nCOM3\t%2\t%3\nCOM4\t/dev/null\tnot a serial port\n")
                            .arg(freeDevice, exclusiveDevice, c.exclusive));
    EXPECT_EQ(text.err, c.says);

    const Outcome json = ctl.run(QStringList{"ports", "--json"} + c.options);
    EXPECT_EQ(json.status, 0) << json;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.json()["probed"], QJsonValue(!c.options.isEmpty()));
    const QJsonArray ports = json.json()["ports"].toArray();
    ASSERT_EQ(ports.size(), 3) << json;
    EXPECT_EQ(ports[1].toObject()["state"].toString(), c.options.isEmpty() ? "free" : "held");
    EXPECT_EQ(ports[2].toObject()["state"].toString(), "unusable");

    const Outcome quiet = ctl.run(QStringList{"ports", "--quiet"} + c.options);
    EXPECT_EQ(quiet.status, 0) << quiet;
    EXPECT_EQ(quiet.out + quiet.err, "");

    const serial::test::OpenCounter::Counts counts = freeOpens.take();
    EXPECT_EQ(counts.opens, 3 * c.opensOfFree);
    EXPECT_EQ(counts.closes, counts.opens);
    if (c.opensOfFree == 0) {
        EXPECT_EQ(exclusiveOpens.take().opens, 0);
    }
    ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(Cases, CtlPortsLooking, ::testing::ValuesIn(portsCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The window holding the port, in this process: its lock file and flock name this process.
class CtlBesideTheWindow : public test::WindowFixture {};

TEST_F(CtlBesideTheWindow, HeldByTheWindowNamesItsProcess)
{
    start();
    openCom3();
    CtlProgram ctl;
    ctl.settings({{3, devicePath(com3)}});
    const Outcome outcome = ctl.run({"set", "3=on", "--port", "COM3"});
    EXPECT_EQ(outcome.status, 75) << outcome;
    EXPECT_TRUE(
        outcome.err.startsWith(QStringLiteral("velkast-ctl: COM3 (%1): held by another program (process %2")
                                   .arg(devicePath(com3))
                                   .arg(::getpid())))
        << outcome;
    EXPECT_EQ(com3.drain(), "");
    EXPECT_TRUE(portOpen());
}

TEST(CtlPermission, DeniedAsAnOrdinaryUserWithTheRemedy)
{
    if (const QString why = velkast::test::whyNoOrdinaryUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    test::PseudoTerminal pty;
    const QString device = test::devicePath(pty);
    // Read and write for its group only, as a serial device's group dialout has them.
    ASSERT_EQ(::chmod(pty.devicePath().c_str(), 0660), 0);
    CtlProgram ctl;
    ctl.settings({{7, device}});

    const Outcome press = ctl.run({"press", "1", "--port", "COM7"}, true);
    EXPECT_EQ(press.status, 77) << press;
    EXPECT_TRUE(press.err.contains("permission denied: the device belongs to group")) << press;
    EXPECT_TRUE(press.err.contains("join that group")) << press;

    const Outcome ports = ctl.run({"ports"}, true);
    EXPECT_EQ(ports.status, 0) << ports;
    EXPECT_TRUE(ports.out.startsWith("COM7\t" + device + "\tpermission denied: ")) << ports;
    EXPECT_EQ(pty.drain(), "");
}

struct FaultCase {
    const char* name;
    QStringList arguments;
    int status;
    const char* stderrHas;
    const char* reason;
};

const FaultCase faultCases[] = {
    {"NoCommand", {}, 64, "no command", "usage"},
    {"UnknownCommand", {"switch", "3"}, 64, "unknown command: switch", "usage"},
    {"UnknownOption", {"press", "3", "--force"}, 64, "force", "usage"},
    {"PressWithoutOutput", {"press"}, 64, "name an output", "usage"},
    {"OutputNine", {"press", "1", "9"}, 64, "no output 9", "usage"},
    {"OutputZero", {"press", "0"}, 64, "no output 0", "usage"},
    {"StateMaybe", {"set", "3=maybe"}, 64, "3=maybe", "usage"},
    {"StateMissing", {"set", "3"}, 64, "N=on or N=off", "usage"},
    {"PortsWithArguments", {"ports", "3"}, 64, "takes no arguments", "usage"},
    {"TimeoutZero", {"press", "3", "--timeout", "0"}, 64, "--timeout", "usage"},
    {"TimeoutNotANumber", {"press", "3", "--timeout", "soon"}, 64, "--timeout", "usage"},
    {"RetriesNegative", {"press", "3", "--retries", "-1"}, 64, "--retries", "usage"},
    {"NoPortRemembered", {"press", "3"}, 64, "no port", "usage"},
    {"PortNumberTooHigh", {"press", "3", "--port", "COM33"}, 69, "no such port: COM33", "no_device"},
    {"NoSuchDevice", {"press", "3", "--port", "/nonexistent/ttyUSB0"}, 69, "no such port", "no_device"},
    {"PortWithoutDevice", {"press", "3", "--port", "COM4"}, 69, "COM4: no device", "no_device"},
    {"DeviceGone", {"monitor", "--port", "COM5"}, 69, "COM5 (", "no_device"},
    {"NotASerialDevice", {"press", "3", "--port", "COM6"}, 69, "not a serial port", "not_a_serial_port"},
    // Other programs have it open (the fixture's own descriptor among them): none holds a port.
    {"NullDevice",
     {"press", "3", "--port", "/dev/null"},
     69,
     "velkast-ctl: /dev/null: not a serial port",
     "not_a_serial_port"},
    {"NullDeviceMonitored",
     {"monitor", "--port", "/dev/null"},
     69,
     "/dev/null: not a serial port",
     "not_a_serial_port"},
    {"ProbeWithoutPorts", {"press", "3", "--probe"}, 64, "--probe goes with ports only", "usage"},
};

class CtlFaults : public ::testing::TestWithParam<FaultCase> {};

// One line on stderr naming the fault, nothing on stdout, and nothing on any line.
TEST_P(CtlFaults, OneLineAndTheStatus)
{
    const FaultCase& c = GetParam();
    test::PseudoTerminal line;
    const int nullOpen = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nullOpen, 0);
    CtlProgram ctl;
    ctl.settings({{3, test::devicePath(line)}, {5, ctl.filePath("unplugged")}, {6, ctl.settingsPath()}});
    const Outcome outcome = ctl.run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome;
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.startsWith("velkast-ctl: ")) << outcome;
    EXPECT_TRUE(outcome.err.section('\n', 0, 0).contains(c.stderrHas)) << outcome;
    // Usage mistakes add the usage line.
    EXPECT_EQ(outcome.err.count('\n'), c.status == 64 ? 2 : 1) << outcome;

    // With --json, the same as one object on stdout.
    const Outcome json = ctl.run(c.arguments + QStringList{"--json"});
    EXPECT_EQ(json.status, c.status) << json;
    const QJsonObject object = json.json();
    EXPECT_EQ(object["exit_status"].toInt(), c.status);
    EXPECT_EQ(object["reason"].toString(), c.reason);
    EXPECT_EQ("velkast-ctl: " + object["error"].toString(), outcome.err.section('\n', 0, 0));
    EXPECT_EQ(line.drain(), "");
    ::close(nullOpen);
}

INSTANTIATE_TEST_SUITE_P(Cases, CtlFaults, ::testing::ValuesIn(faultCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(CtlSettings, AFileThatCannotBeReadIsAFault)
{
    CtlProgram ctl;
    ASSERT_TRUE(QDir().mkdir(ctl.settingsPath())); // unreadable as a file, also for root
    // serve reads its [Mqtt] section there: a station named nowhere else must not hide the fault.
    for (const QStringList& call : {QStringList{"press", "3"}, QStringList{"serve", "--port", "/dev/null"}}) {
        const Outcome outcome = ctl.run(call);
        EXPECT_EQ(outcome.status, 74) << outcome;
        EXPECT_TRUE(outcome.err.contains("cannot read the settings file")) << outcome;
    }
    EXPECT_TRUE(QFileInfo(ctl.settingsPath()).isDir());
}

TEST(CtlHelp, NamesTheCommandsAndThatSetPresses)
{
    CtlProgram ctl;
    const Outcome outcome = ctl.run({"--help"});
    EXPECT_EQ(outcome.status, 0) << outcome;
    for (const char* word :
         {"ports", "press N", "set N=on|off", "monitor", "set presses", "--port", "--timeout", "--retries",
          "--json", "--quiet", "--probe", "exclusive mode", "77"})
        EXPECT_TRUE(outcome.out.contains(word)) << word;
}

// ---- monitor ---------------------------------------------------------------------------------

// Ctrl+C, a stop by the system, and the terminal or ssh session closing all end it cleanly.
struct StopCase {
    const char* name;
    int signal;
};

const StopCase stopCases[] = {{"Sigint", SIGINT}, {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}};

class CtlMonitorStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(CtlMonitorStop, JsonLinesWithTimeStampsAndStatesUntilTheSignal)
{
    test::PseudoTerminal module;
    const QString device = test::devicePath(module);
    CtlProgram ctl;
    ctl.settings({{2, device}});
    QProcess monitor;
    const QDateTime started = QDateTime::currentDateTime();
    monitor.start(ctl.executable(), {"monitor", "--json", "--port", "COM2"});
    ASSERT_TRUE(monitor.waitForStarted());
    // Open: the port and this program's flock on it.
    ASSERT_TRUE(test::waitUntil(
        [&] { return serial::test::descriptorsOn(device, QString::number(monitor.processId())) >= 2; }, 10s));

    // An echo and the rest of a long line carry the tag and end in a status and a mask, as an
    // answer-back does; neither is one.
    const std::string abOff = answerBackText("04", "04");
    module.write(ok + answerBackLine("00", "84") + "\xfe\x7f noise\r\n" + protocol::commandText(3) + "\r\n" +
                 std::string(5000 - abOff.size(), 'y') + abOff + "\r\nEND\r\n");
    QStringList lines;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            monitor.waitForReadyRead(10);
            while (monitor.canReadLine())
                lines << QString::fromUtf8(monitor.readLine()).trimmed();
            return !lines.isEmpty() && lines.last().contains("END");
        },
        10s))
        << lines.join('\n').toStdString();
    const QDateTime ended = QDateTime::currentDateTime();

    struct Expected {
        QString text;
        QJsonObject states;
        bool cut;
    };
    const std::vector<Expected> expected = {
        {"OK", {}, false},
        {QString::fromStdString(answerBackText("00", "84")), {{"3", "on"}, {"8", "on"}}, false},
        {QString::fromLatin1("\xfe\x7f noise"), {}, false},
        {command(3), {}, false},
        {QString(4096, 'y'), {}, true},
        {QString(5000 - 4096 - int(abOff.size()), 'y') + QString::fromStdString(abOff), {}, false},
        {"END", {}, false},
    };
    ASSERT_EQ(lines.size(), qsizetype(expected.size()));
    const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
    QDateTime previous = started.addSecs(-1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(lines[qsizetype(i)].toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[qsizetype(i)].toStdString();
        EXPECT_EQ(object["direction"].toString(), "received");
        EXPECT_EQ(object["text"].toString(), expected[i].text);
        EXPECT_EQ(object["states"].toObject(), expected[i].states) << i;
        EXPECT_EQ(object["cut"].toBool(), expected[i].cut) << i;
        const QString time = object["time"].toString();
        EXPECT_TRUE(stamp.match(time).hasMatch()) << time.toStdString();
        const QDateTime at = QDateTime::fromString(time, Qt::ISODateWithMs);
        EXPECT_TRUE(at >= previous && at <= ended.addSecs(1)) << time.toStdString();
        previous = at;
    }

    ASSERT_EQ(::kill(pid_t(monitor.processId()), GetParam().signal), 0);
    ASSERT_TRUE(monitor.waitForFinished(10000));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0) << monitor.readAllStandardError().toStdString();
    // Closed cleanly: its lock file removed and exclusive mode cleared (a killed program leaves both),
    // free for the next program, and nothing was sent.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/lock/LCK..") + device.mid(5).replace(u'/', u'_')));
    EXPECT_FALSE(serial::test::exclusiveMode(device));
    EXPECT_TRUE(serial::claimDevice(device).isFree());
    EXPECT_EQ(module.drain(), "");
    ctl.expectSettingsUntouched();
}

INSTANTIATE_TEST_SUITE_P(Signals, CtlMonitorStop, ::testing::ValuesIn(stopCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// What the module sent before the port was opened answers nothing of this call's: it is dropped.
TEST(CtlMonitor, NothingFromBeforeTheOpen)
{
    test::PseudoTerminal module;
    module.write(answerBackLine("00", "04") + "STALE\r\n");
    const QString device = test::devicePath(module);
    CtlProgram ctl;
    ctl.settings({{2, device}});
    QProcess monitor;
    monitor.start(ctl.executable(), {"monitor", "--json", "--port", "COM2"});
    ASSERT_TRUE(test::waitUntil(
        [&] { return serial::test::descriptorsOn(device, QString::number(monitor.processId())) >= 2; }, 10s));
    module.write("FRESH\r\n");
    ASSERT_TRUE(test::waitUntil(
        [&] {
            monitor.waitForReadyRead(10);
            return monitor.canReadLine();
        },
        10s));
    EXPECT_EQ(QJsonDocument::fromJson(monitor.readLine()).object()["text"].toString(), "FRESH");
    ::kill(pid_t(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(10000));
}

TEST(CtlMonitor, TextLinesAndTheLostDevice)
{
    auto module = std::make_unique<test::PseudoTerminal>();
    const QString device = test::devicePath(*module);
    CtlProgram ctl;
    ctl.settings({{2, device}});
    QProcess monitor;
    monitor.start(ctl.executable(), {"monitor", "--port", "COM2"});
    ASSERT_TRUE(test::waitUntil(
        [&] { return serial::test::descriptorsOn(device, QString::number(monitor.processId())) >= 2; }, 10s));
    module->write(answerBackLine("04", "01"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            monitor.waitForReadyRead(10);
            return monitor.canReadLine();
        },
        10s));
    const QString line = QString::fromUtf8(monitor.readLine());
    EXPECT_TRUE(
        QRegularExpression(R"(^\S+ < )" +
                           QRegularExpression::escape(QString::fromStdString(answerBackText("04", "01"))) +
                           R"(  \[1=off\]\n$)")
            .match(line)
            .hasMatch())
        << line.toStdString();
    module->hangUp();
    ASSERT_TRUE(monitor.waitForFinished(10000));
    EXPECT_EQ(monitor.exitCode(), 74);
    EXPECT_TRUE(
        monitor.readAllStandardError().contains("velkast-ctl: COM2 (" + device.toUtf8() + "): device lost"));
}

} // namespace
