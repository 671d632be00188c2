// The arguments of a velkast-ctl call, read in process: every command and option, each kind of mistake,
// and --help and --version, which win over the rest.
#include "Call.h"
#include "ExitStatus.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

using namespace velkast::ctl;
using namespace std::chrono_literals;

namespace {

// Puts the program's name in front, because parseCall takes the argument list as a program
// receives it; the tables below then hold only what a user types.
ParsedCall parse(const QStringList& arguments)
{
    return parseCall(QStringList{QStringLiteral("velkast-ctl")} + arguments);
}

// Builds the expected result of a row: a default Call with its command, on which `set` then
// changes the fields that the row's options are to change. Without a `set` the std::function is
// empty, and calling it would throw, hence the check.
Call with(Command command, const std::function<void(Call&)>& set = {})
{
    Call call;
    call.command = command;
    if (set)
        set(call);
    return call;
}

} // namespace

// Compares the parsed call with a whole expected Call, not field by field, so a row names only
// what differs from the defaults. A new default in Call therefore changes what the rows here
// expect.
TEST(CtlCall, ReadsEachCommandAndOption)
{
    const struct {
        QStringList arguments;
        Call call;
    } cases[] = {
        {{"ports"}, with(Command::Ports)},
        {{"ports", "--probe", "--json"},
         with(Command::Ports,
              [](Call& c) {
                  c.probe = true;
                  c.json = true;
              })},
        {{"press", "3", "1", "3"},
         with(Command::Press,
              [](Call& c) {
                  // Order and repeats are kept: 3 1 3 stays three presses and is not reduced to
                  // outputs 1 and 3.
                  c.outputs = {3, 1, 3};
              })},
        {{"set", "2=ON", "5=off"},
         with(Command::Set,
              [](Call& c) {
                  // The state is read without regard to case, ON as true and off as false, and the
                  // pairs stay in the order given.
                  c.wanted = {WantedState{2, true}, WantedState{5, false}};
              })},
        {{"--port", "/dev/ttyUSB0", "monitor", "--quiet"},
         with(Command::Monitor,
              [](Call& c) {
                  // The option stands before the command here, and monitor is still found as the
                  // command.
                  c.port = QStringLiteral("/dev/ttyUSB0");
                  c.quiet = true;
              })},
        {{"press", "8", "--timeout", "0.25", "--retries", "0"},
         with(Command::Press,
              [](Call& c) {
                  c.outputs = {8};
                  // The option takes seconds with a fraction, the field holds a duration: 0.25 s
                  // is 250 ms.
                  c.timeout = 250ms;
                  c.retries = 0;
              })},
        // The bounds themselves are taken; a time-out too short to count still waits a millisecond.
        {{"press", "1", "--timeout", "3600", "--retries", "100"},
         with(Command::Press,
              [](Call& c) {
                  c.outputs = {1};
                  c.timeout = 3600s;
                  c.retries = 100;
              })},
        {{"press", "1", "--timeout", "0.0001"},
         with(Command::Press,
              [](Call& c) {
                  c.outputs = {1};
                  // 0.0001 s is 0.1 ms, which cut to whole milliseconds would be 0, a time-out
                  // that the parser refuses when it is typed as such.
                  c.timeout = 1ms;
              })},
        {{"serve",
          "--station",
          "hall",
          "--broker",
          "mqtts://mq:8883",
          "--username",
          "u",
          "--password-file",
          "pw",
          "--cafile",
          "ca.pem",
          "--base-topic",
          "site/a",
          "--discovery-prefix",
          "ha",
          "--no-discovery",
          "--port",
          "COM2",
          "--timeout",
          "1",
          "--retries",
          "0"},
         with(Command::Serve,
              [](Call& c) {
                  // Filled by position, so the values follow the order of ServeArguments' members
                  // and not that of the options above: the broker comes first here, though
                  // --station is typed first. The members take plain text, so swapping two of them
                  // in the struct would still compile and fail only in this comparison.
                  c.serve =
                      serve::ServeArguments{"mqtts://mq:8883", "hall", "u", "pw", "ca.pem", "site/a", "ha"};
                  c.discovery = false;
                  c.port = QStringLiteral("COM2");
                  c.timeout = 1s;
                  c.retries = 0;
              })},
        {{"serve"}, with(Command::Serve)},
        {{"service", "install", "--station", "hall", "--port", "COM3", "--no-mqtt", "--modbus", "1502"},
         with(Command::Service,
              [](Call& c) {
                  // The action is not set in this row, so install has to parse to the default
                  // value of serviceAction; the stop and remove rows below set theirs.
                  c.serve.station = QStringLiteral("hall");
                  c.port = QStringLiteral("COM3");
                  // The option takes no value, but what is stored is the text "false", not a bool.
                  // The Modbus address is likewise kept as typed: the port alone here, address and
                  // port in the last row.
                  c.serve.mqttEnabled = QStringLiteral("false");
                  c.serve.modbusListen = QStringLiteral("1502");
              })},
        {{"service", "stop", "--all"},
         with(Command::Service,
              [](Call& c) {
                  c.serviceAction = ServiceAction::Stop;
                  c.allStations = true;
              })},
        {{"service", "remove", "--station", "yard"},
         with(Command::Service,
              [](Call& c) {
                  c.serviceAction = ServiceAction::Remove;
                  c.serve.station = QStringLiteral("yard");
              })},
        {{"serve", "--no-mqtt", "--modbus", "0.0.0.0:502", "--modbus-allow", "10.0.0.0/8", "--modbus-unit",
          "1"},
         with(Command::Serve,
              [](Call& c) {
                  c.serve.mqttEnabled = QStringLiteral("false");
                  c.serve.modbusListen = QStringLiteral("0.0.0.0:502");
                  c.serve.modbusAllow = QStringLiteral("10.0.0.0/8");
                  c.serve.modbusUnit = QStringLiteral("1");
              })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ParsedCall parsed = parse(c.arguments);
        // An ASSERT, since std::get on a variant holding another alternative would throw. It ends
        // the test, so the rows after a failing one are not tried.
        ASSERT_TRUE(std::holds_alternative<Call>(parsed));
        EXPECT_TRUE(std::get<Call>(parsed) == c.call);
    }
}

// The fault in a row is a part that the message must contain, not the whole message. Where it is a
// full sentence, changing the parser's wording breaks the row; where it is just an option's name,
// other wording around the name passes.
TEST(CtlCall, EachMistakeIsAUsageFaultNamingIt)
{
    // Several rows fix a boundary by their second argument: "press 1 9" and "set 3=on 3=maybe"
    // begin well, so checking the first argument alone would let them through. "Press" is unknown
    // because command names, unlike the states of set, are case-sensitive.
    const struct {
        QStringList arguments;
        const char* fault;
    } cases[] = {
        {{}, "no command"},
        {{"switch", "3"}, "unknown command: switch"},
        {{"Press", "3"}, "unknown command: Press"},
        {{"press", "3", "--force"}, "force"},
        {{"press", "3", "--port"}, "port"},
        {{"press"}, "press: name an output"},
        {{"press", "1", "9"}, "no output 9"},
        {{"set"}, "set: name an output and a state"},
        {{"set", "3=on", "3=maybe"}, "3=maybe is not N=on or N=off"},
        {{"ports", "3"}, "ports takes no arguments: 3"},
        {{"monitor", "now"}, "monitor takes no arguments: now"},
        {{"press", "3", "--timeout", "0"}, "--timeout takes seconds above 0, at most 3600: 0"},
        {{"press", "3", "--timeout", "3600.5"}, "--timeout"},
        {{"press", "3", "--timeout", "soon"}, "--timeout"},
        {{"press", "3", "--timeout", "nan"}, "--timeout"},
        {{"press", "3", "--retries", "-1"}, "--retries takes a whole number from 0 to 100: -1"},
        {{"press", "3", "--retries", "101"}, "--retries"},
        {{"press", "3", "--retries", "1.5"}, "--retries"},
        {{"press", "3", "--probe"}, "--probe goes with ports only"},
        {{"press", "3", "--station", "a"}, "--station goes with serve or service only"},
        {{"service"}, "service: name one of install, remove, start or stop"},
        {{"service", "pause", "--all"}, "service: no action pause"},
        {{"service", "install", "--all"}, "service install: name the station with --station, not --all"},
        {{"service", "install"}, "service install: name the station with --station ID"},
        {{"service", "start"}, "service: name the station with --station ID, or --all"},
        {{"service", "stop", "--all", "--station", "a"},
         "service: name the station with --station ID, or --all"},
        {{"service", "start", "--all", "--broker", "mqtt://b"}, "--broker goes with serve only"},
        {{"service", "start", "--all", "--port", "COM3"}, "--port, --timeout and --retries go with install"},
        {{"ports", "--all"}, "--all goes with service only"},
        {{"monitor", "--no-discovery"}, "--no-discovery goes with serve only"},
        {{"serve", "now"}, "serve takes no arguments: now"},
        // Never echoed: it would land in logs.
        {{"serve", "--password", "s3cret"}, "no password on the command line"},
        {{"serve", "--password=s3cret"}, "no password on the command line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ParsedCall parsed = parse(c.arguments);
        ASSERT_TRUE(std::holds_alternative<UsageFault>(parsed));
        EXPECT_TRUE(std::get<UsageFault>(parsed).message.contains(QLatin1String(c.fault)))
            << std::get<UsageFault>(parsed).message.toStdString();
        // Checked on every row, though it can matter only for the two that give a password, once
        // as an argument of its own and once after "=".
        EXPECT_FALSE(std::get<UsageFault>(parsed).message.contains(QLatin1String("s3cret")));
    }
}

// The rows with a further argument are faulty on purpose: output 9 does not exist and x is no
// number of retries. Asked for help or the version, the parser must not report these.
TEST(CtlCall, HelpAndVersionWinOverTheOtherArguments)
{
    for (const QStringList& arguments :
         {QStringList{"--help"}, QStringList{"press", "9", "-h"}, QStringList{"--help-all"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const ParsedCall parsed = parse(arguments);
        ASSERT_TRUE(std::holds_alternative<HelpAsked>(parsed));
        // Refers into `parsed`, which therefore has to stay a named variable for as long as the
        // text is read.
        const QString& text = std::get<HelpAsked>(parsed).text;
        for (const char* word : {"press N", "set N=on|off", "--timeout", "--probe", "Exit status:"})
            EXPECT_TRUE(text.contains(QLatin1String(word))) << word;
        // Every status and every reason word, as scripts rely on them.
        for (const char* status :
             {"   0  ", "  64  ", "  65  ", "  69  ", "  74  ", "  75  ", "  76  ", "  77  "})
            EXPECT_TRUE(text.contains(QLatin1String(status))) << '"' << status << '"';
        // simplified() turns line breaks and runs of spaces into single spaces, so the list
        // matches wherever the help text wraps it. The order and the closing full stop count too:
        // a reason word added to the help has to be added here. The status numbers above are
        // looked up in the raw text instead, because the spaces around them keep "   0  " from
        // matching a 0 inside another number.
        EXPECT_TRUE(text.simplified().contains(QLatin1String(
            "reason: held, no_answer_back, state_unknown, refused, undecodable, not_reached, "
            "no_device, not_a_serial_port, permission, io, usage, interrupted, busy, listen, superseded.")));
    }
    for (const QStringList& arguments :
         {QStringList{"--version"}, QStringList{"set", "-v", "--retries", "x"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        // Only the kind of result is checked here, not a version text.
        EXPECT_TRUE(std::holds_alternative<VersionAsked>(parse(arguments)));
    }
}
