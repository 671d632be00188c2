/*
 * Turns the program's command line into one of four results: a complete Call, a UsageFault with
 * its text, or a request for the help or the version. Qt's parser splits options from positional
 * arguments, the first positional names the command, and takeOutputs reads the rest according to
 * that command. Only then are the options checked against the command, because what is allowed
 * depends on the command and, for service, on the action. Serve's own settings are passed on as
 * optional texts.
 */
#include "Call.h"

#include "AnswerBack.h"
#include "HelpText.h"
#include "PortRange.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velkast::ctl {

namespace {

// Read in both directions: commandNamed goes from typed text to Command, commandName back to text
// for messages. A Command without a row here cannot be typed and has an empty name.
constexpr std::pair<Command, const char*> commandNames[] = {
    {Command::Ports, "ports"},     {Command::Press, "press"}, {Command::Set, "set"},
    {Command::Monitor, "monitor"}, {Command::Serve, "serve"}, {Command::Service, "service"},
};

// Searched by takeOutputs. The fault texts there spell out the same four words and have to follow
// a change to this table.
constexpr std::pair<ServiceAction, const char*> serviceActionNames[] = {
    {ServiceAction::Install, "install"},
    {ServiceAction::Remove, "remove"},
    {ServiceAction::Start, "start"},
    {ServiceAction::Stop, "stop"},
};

// The match is exact and case-sensitive, so "Press" is not a command.
std::optional<Command> commandNamed(const QString& name)
{
    for (const auto& [command, each] : commandNames) {
        if (name == QLatin1String(each))
            return command;
    }
    return std::nullopt;
}

// The outputs of press, or the wanted states of set; a usage fault's text otherwise.
std::optional<QString> takeOutputs(Call& call, const QStringList& arguments)
{
    // The result is inverted from what one might expect: nullopt means success. Outputs are
    // appended as they are read, so after a fault the call may be half filled; parseCall returns
    // the fault and drops that call.
    if (call.command == Command::Press) {
        if (arguments.isEmpty())
            return QStringLiteral("press: name an output, 1 to %1").arg(protocol::outputCount);
        for (const QString& argument : arguments) {
            const std::optional<int> output = parseOutput(argument.toStdString());
            if (!output)
                return QStringLiteral("press: no output %1 (outputs are 1 to %2)")
                    .arg(argument)
                    .arg(protocol::outputCount);
            // Order and repeats are kept as typed: "press 3 3" puts 3 in the list twice.
            call.outputs.push_back(*output);
        }
    } else if (call.command == Command::Set) {
        if (arguments.isEmpty())
            return QStringLiteral("set: name an output and a state, N=on or N=off");
        for (const QString& argument : arguments) {
            const std::optional<WantedState> wanted = parseWantedState(argument.toStdString());
            if (!wanted)
                return QStringLiteral("set: %1 is not N=on or N=off with N from 1 to %2")
                    .arg(argument)
                    .arg(protocol::outputCount);
            call.wanted.push_back(*wanted);
        }
    } else if (call.command == Command::Service) {
        // Exactly one argument, the action. The station comes from --station or --all and is
        // checked later in parseCall.
        if (arguments.size() != 1)
            return QStringLiteral("service: name one of install, remove, start or stop");
        for (const auto& [action, name] : serviceActionNames) {
            if (arguments.first() == QLatin1String(name)) {
                call.serviceAction = action;
                return std::nullopt;
            }
        }
        return QStringLiteral("service: no action %1 (install, remove, start or stop)")
            .arg(arguments.first());
    } else if (!arguments.isEmpty()) {
        // Reached by ports, monitor and serve, which get everything they need from options.
        return QStringLiteral("%1 takes no arguments: %2").arg(commandName(call.command), arguments.first());
    }
    return std::nullopt;
}

} // namespace

QString commandName(Command command)
{
    for (const auto& [each, name] : commandNames) {
        if (each == command)
            return QLatin1String(name);
    }
    return {};
}

// The first entry of arguments must be the program's name, since QCommandLineParser skips it.
// Faults, help and version come back as values for the caller to act on; nothing is printed and
// the program is not ended from here. The first fault found is the one returned.
ParsedCall parseCall(const QStringList& arguments)
{
    // The defaults the help states are those a call and serve's settings start with.
    const Call defaults;
    const serve::ServeSettings serveDefaults;
    // The count is in milliseconds and the option in seconds. The division is done in double to
    // keep a fraction: 1500 becomes "1.5", where an integer division would give "1".
    const QString defaultTimeout = QString::number(double(defaults.timeout.count()) / 1000);
    const QString defaultRetries = QString::number(defaults.retries);
    QCommandLineParser parser;
    parser.setApplicationDescription(helpDescription());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("COMn (%1 to %2) or a device path; default: the port Velkast.ini remembers.")
            .arg(serial::firstComNumber)
            .arg(serial::lastComNumber),
        QStringLiteral("COMn|DEVICE"));
    // The default is also handed to the parser, so value(timeout) has text even when the option is
    // absent and the same conversion and range check serve both cases. isSet stays false for a
    // default, which the service check further down relies on.
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Seconds to wait for each answer-back (default %1).").arg(defaultTimeout),
        QStringLiteral("SECONDS"), defaultTimeout);
    const QCommandLineOption retries(
        QStringLiteral("retries"),
        QStringLiteral("Commands sent again when the radio module refused one (NG) or did not reply to "
                       "it within 1 s, so the unit cannot have acted (default %1). A command the module "
                       "took is never sent again.")
            .arg(defaultRetries),
        QStringLiteral("N"), defaultRetries);
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("One JSON object on stdout per command; monitor: one per line."));
    const QCommandLineOption quiet(
        QStringLiteral("quiet"),
        QStringLiteral("Nothing on stdout: the exit status tells. Errors still go to "
                       "stderr."));
    const QCommandLineOption probe(
        QStringLiteral("probe"),
        QStringLiteral("ports: open each free device as the window's scan does, which tells what only an "
                       "open can, and raises its DTR and RTS."));
    const QCommandLineOption broker(
        QStringLiteral("broker"),
        QStringLiteral("serve: the MQTT broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT] for TLS (default "
                       "%1).")
            .arg(serve::defaultBroker),
        QStringLiteral("URL"));
    const QCommandLineOption station(
        QStringLiteral("station"),
        QStringLiteral("serve: this station's name on the broker: 1 to 64 letters, digits, _ or -."),
        QStringLiteral("ID"));
    const QCommandLineOption username(QStringLiteral("username"),
                                      QStringLiteral("serve: the user name the broker knows."),
                                      QStringLiteral("NAME"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("serve: a file whose first line is the broker's password (else the variable "
                       "VELKAST_MQTT_PASSWORD); never on the command line."),
        QStringLiteral("FILE"));
    const QCommandLineOption caFile(
        QStringLiteral("cafile"),
        QStringLiteral("serve: the CA certificate(s) that the broker's certificate must chain to (mqtts; "
                       "default: the system's)."),
        QStringLiteral("FILE"));
    const QCommandLineOption baseTopic(
        QStringLiteral("base-topic"),
        QStringLiteral("serve: the topics' first levels (default %1).").arg(serveDefaults.baseTopic),
        QStringLiteral("TOPIC"));
    const QCommandLineOption discoveryPrefix(
        QStringLiteral("discovery-prefix"),
        QStringLiteral("serve: Home Assistant's discovery prefix (default %1).")
            .arg(serveDefaults.discoveryPrefix),
        QStringLiteral("PREFIX"));
    const QCommandLineOption noDiscovery(QStringLiteral("no-discovery"),
                                         QStringLiteral("serve: publish no Home Assistant discovery."));
    const QCommandLineOption noMqtt(QStringLiteral("no-mqtt"),
                                    QStringLiteral("serve: no broker; the station on Modbus TCP alone."));
    // The host shown in the help is read from a default ModbusSettings, so the text follows a
    // change to that setting.
    const QCommandLineOption modbus(
        QStringLiteral("modbus"),
        QStringLiteral("serve: answer Modbus TCP clients at HOST (default %1, this machine only: Modbus has "
                       "no authentication) and PORT, e.g. 1502 or 0.0.0.0:502.")
            .arg(serve::ModbusSettings().host),
        QStringLiteral("[HOST:]PORT"));
    const QCommandLineOption modbusAllow(
        QStringLiteral("modbus-allow"),
        QStringLiteral(
            "serve: the Modbus clients let in, as addresses or networks (ADDRESS/BITS) separated by "
            "commas; any other is refused before a byte is read (default: every client)."),
        QStringLiteral("LIST"));
    const QCommandLineOption modbusUnit(
        QStringLiteral("modbus-unit"),
        QStringLiteral("serve: the one Modbus unit id answered (0 to 255); others get exception 0x0A "
                       "(default: every unit id)."),
        QStringLiteral("N"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("service remove, start or stop: every station's service "
                                                "(start: those that start with Windows)."));
    // --station names a service's station too, so it is not among them.
    const std::vector<QCommandLineOption> serveOptions{broker,    username,        passwordFile, caFile,
                                                       baseTopic, discoveryPrefix, noDiscovery,  noMqtt,
                                                       modbus,    modbusAllow,     modbusUnit};
    parser.addOptions({port, timeout, retries, json, quiet, probe, station, all});
    // The same list is walked again after parsing to refuse these options outside serve, so an
    // option added to it gets both. Its value still has to be put into the call by hand at the
    // end.
    for (const QCommandLineOption& option : serveOptions)
        parser.addOption(option);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("ports, press, set, monitor, serve or service."),
                                 QStringLiteral("command [arguments]"));

    // Said before parsing, so that the parser's own message never repeats what follows the option.
    for (const QString& argument : arguments) {
        // Covers both spellings, "--password x" and "--password=x". "--password-file" matches
        // neither test and goes on to the parser.
        if (argument == QLatin1String("--password") || argument.startsWith(QLatin1String("--password=")))
            return UsageFault{QStringLiteral("no password on the command line (other users see it): give "
                                             "--password-file FILE or the variable VELKAST_MQTT_PASSWORD")};
    }
    // parse() is used because process() would print its own message and exit, bypassing
    // UsageFault.
    if (!parser.parse(arguments))
        return UsageFault{parser.errorText()};
    // The command has not been looked at yet, so --help works without one, but an unknown option
    // beside it has already been returned as a fault. addHelpOption hands back only the --help
    // option, so --help-all, which it also registers, is asked for by name.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))
        return HelpAsked{parser.helpText() + exitStatusHelp()};
    if (parser.isSet(version))
        return VersionAsked{};

    Call call;
    call.json = parser.isSet(json);
    call.quiet = parser.isSet(quiet);
    if (parser.isSet(port))
        call.port = parser.value(port);
    bool isNumber = false;
    const double seconds = parser.value(timeout).toDouble(&isNumber);
    if (!isNumber || !(seconds > 0) || seconds > 3600)
        return UsageFault{
            QStringLiteral("--timeout takes seconds above 0, at most 3600: %1").arg(parser.value(timeout))};
    // At least a millisecond: a time-out of 0 would not wait at all.
    call.timeout =
        std::max(std::chrono::milliseconds(std::llround(seconds * 1000)), std::chrono::milliseconds(1));
    call.retries = parser.value(retries).toInt(&isNumber);
    // toInt gives 0 on failure, which lies within the range, so isNumber has to be tested as well:
    // "2.5" and "abc" would otherwise count as 0 retries.
    if (!isNumber || call.retries < 0 || call.retries > 100)
        return UsageFault{
            QStringLiteral("--retries takes a whole number from 0 to 100: %1").arg(parser.value(retries))};

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageFault{QStringLiteral("no command")};
    // Taking the name off the list leaves only the command's own arguments for takeOutputs.
    const QString name = positional.takeFirst();
    const std::optional<Command> command = commandNamed(name);
    if (!command)
        return UsageFault{QStringLiteral("unknown command: %1").arg(name)};
    // Has to be set before takeOutputs, which chooses its branch by call.command.
    call.command = *command;
    // For service this also sets call.serviceAction, which the checks below read, so it cannot
    // move after them.
    if (const std::optional<QString> fault = takeOutputs(call, positional))
        return UsageFault{*fault};
    call.probe = parser.isSet(probe);
    if (call.probe && call.command != Command::Ports)
        return UsageFault{QStringLiteral("--probe goes with ports only")};
    // A service is installed with serve's command line; the other service actions name only stations.
    const bool serving = call.command == Command::Serve ||
                         (call.command == Command::Service && call.serviceAction == ServiceAction::Install);
    // isSet is true only for options typed on the command line. The first name is the long one, so
    // the message reads for example "--broker goes with serve only".
    for (const QCommandLineOption& option : serveOptions) {
        if (parser.isSet(option) && !serving)
            return UsageFault{QStringLiteral("--%1 goes with serve only").arg(option.names().constFirst())};
    }
    if (parser.isSet(station) && !serving && call.command != Command::Service)
        return UsageFault{QStringLiteral("--station goes with serve or service only")};
    call.allStations = parser.isSet(all);
    if (call.command == Command::Service) {
        // Tested ahead of the general station check, so that install with --all gets a message of
        // its own and not the one about a missing station.
        if (call.allStations && call.serviceAction == ServiceAction::Install)
            return UsageFault{QStringLiteral("service install: name the station with --station, not --all")};
        // Equal means both or neither, and exactly one of --all and --station is wanted. For
        // install --all is already ruled out, so only a missing --station gets this far.
        if (call.allStations == parser.isSet(station))
            return UsageFault{call.serviceAction == ServiceAction::Install
                                  ? QStringLiteral("service install: name the station with --station ID")
                                  : QStringLiteral("service: name the station with --station ID, or --all")};
        // Remove, start and stop act on a service that has its command line already, so these
        // three options would have no effect there and are refused.
        if (!serving && (parser.isSet(port) || parser.isSet(timeout) || parser.isSet(retries)))
            return UsageFault{QStringLiteral("service: --port, --timeout and --retries go with install")};
    } else if (call.allStations) {
        return UsageFault{QStringLiteral("--all goes with service only")};
    }
    // Keeps an option that was not given apart from one given with an empty value: no --station
    // yields nullopt, "--station=" yields an empty string.
    const auto value = [&parser](const QCommandLineOption& option) {
        return parser.isSet(option) ? std::optional<QString>(parser.value(option)) : std::nullopt;
    };
    // The values are matched to the fields of ServeArguments by position, and they are all
    // optional texts, so two in the wrong order would still compile. They go on as typed, with no
    // check of their content here. --no-mqtt is turned into the text "false"; without it the field
    // stays unset. For commands other than serve and service they are all unset, because the
    // checks above refused the options.
    call.serve = serve::ServeArguments{
        value(broker),
        value(station),
        value(username),
        value(passwordFile),
        value(caFile),
        value(baseTopic),
        value(discoveryPrefix),
        parser.isSet(noMqtt) ? std::optional<QString>(QStringLiteral("false")) : std::nullopt,
        value(modbus),
        value(modbusAllow),
        value(modbusUnit)};
    // Discovery has its own field in the call and is not among the serve arguments. It is true
    // unless --no-discovery was given, which only serve and service install accept.
    call.discovery = !parser.isSet(noDiscovery);
    return call;
}

} // namespace velkast::ctl
