// velkast-ctl: switches, confirms and watches the outputs of the remote output unit from scripts,
// beside the window and holding the port exactly as it does.
#include "ExitStatus.h"
#include "Link.h"
#include "OutputCommand.h"
#include "Outputs.h"
#include "PortDevices.h"
#include "PortError.h"
#include "PortScan.h"
#include "SettingsFile.h"
#include "StopSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace velkast;
using namespace velkast::ctl;

namespace {

// A failure that ends the program: why, for the exit status and the reason word, and the one-line
// message for stderr.
struct Failure {
    FailureReason reason;
    QString message;
    bool reported = false; // its JSON object is printed already

    int status() const { return failureKind(reason).status; }
};

// The words of the call, checked before the port is touched.
struct Call {
    QString command;
    std::vector<int> outputs;        // press
    std::vector<WantedState> wanted; // set
    std::optional<QString> port;     // --port
    std::chrono::milliseconds timeout{2000};
    int retries = 1;
    bool json = false;
    bool quiet = false;
    bool probe = false; // ports: open each free device
};

// The port to use: its name for people and JSON, its number for the port component and the
// device each number stands for.
struct PortChoice {
    QString name;
    quint16 comNumber = 0;
    serial::DeviceResolver devices;
};

void writeLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

void printOut(const QString& text)
{
    writeLine(stdout, text);
}

void printJson(const QJsonObject& object)
{
    printOut(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void printError(const QString& text)
{
    writeLine(stderr, QStringLiteral("velkast-ctl: ") + text);
}

// Colour only for a person at a terminal, never in a pipe or a file (nor where NO_COLOR is set).
bool colourOut()
{
#ifdef Q_OS_WIN
    return false;
#else
    static const bool colour = ::isatty(::fileno(stdout)) && qEnvironmentVariableIsEmpty("NO_COLOR");
    return colour;
#endif
}

QString stateWord(bool on)
{
    const QString word = on ? QStringLiteral("on") : QStringLiteral("off");
    if (!colourOut())
        return word;
    return (on ? QStringLiteral("\x1b[32m") : QStringLiteral("\x1b[2m")) + word + QStringLiteral("\x1b[0m");
}

// ISO 8601 in local time with milliseconds and the offset: 2026-05-04T09:15:02.031+02:00.
QString timeStamp(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

const char* const description = R"(Switches, confirms and watches the outputs of a Velkast remote output unit.

Commands:
  ports              every port COM1 to COM32 whose device exists: free, held by
                     another program (which process, where known), denied, or
                     not a serial port; told without opening any device, so no
                     modem line moves. What only an open tells is not seen: a
                     device in exclusive mode, a terminal device with no hardware
                     behind it, or one that sysfs does not describe (a terminal
                     or not) shows as free
  ports --probe      the same, each free device opened and closed again as the
                     window's scan does (its DTR and RTS rise meanwhile)
  press N [N...]     for each output N (1 to 8) in order, send what the window's
                     OUTN button sends and wait for the remote unit's answer-back
                     to that command; print the state it reports
  set N=on|off [...] press output N until its answer-back reports the wanted
                     state: set presses (once when the first answer-back shows the
                     state, twice at most; the second press only when the answer-back
                     to the first shows the other state)
  monitor            print every line received, time-stamped, with the states an
                     answer-back names, until Ctrl+C (or SIGTERM, or SIGHUP
                     when its terminal closes)

A state is said only when the remote unit confirmed it: by a whole answer-back
line that arrived after the command was written and can answer no earlier command.
Each answer-back counts once; the module's echo of a command, a line cut at 4096
bytes and the rest of such a line confirm nothing. A command the radio module took
(OK) whose answer-back does not come within --timeout is never sent again, as the
unit may have acted: the state is unknown (exit 75). An answer-back carries no
sequence number, so a repeat that arrives after the next command for the same
output would look like its answer: on the safe side, a later press of an output
in one call is confirmed only by an answer-back whose state differs from the one
before it (the unit toggles the output); one that repeats the state leaves it
unknown.

The port is held as the Velkast window holds it, so the two never share it.
Without --port, the port remembered in Velkast.ini in this program's folder is
used; that file's [Devices] section maps ports to devices. It is only read.)";

const char* const usageLine =
    "usage: velkast-ctl [--port COMn|DEVICE] [--timeout SECONDS] [--retries N] [--json] "
    "[--quiet] ports [--probe]|monitor|press N...|set N=on|off...";

// `text` in lines of at most 80 characters, each after `indent`; the first after `first`.
QString wrapped(const QString& first, const QString& indent, const QString& text)
{
    QString out = first;
    qsizetype column = first.size();
    bool lineEmpty = true;
    for (const QString& word : text.split(u' ')) {
        if (!lineEmpty && column + 1 + word.size() > 80) {
            out += u'\n' + indent;
            column = indent.size();
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += u' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out + u'\n';
}

// The exit statuses and the reason words, as --help ends.
QString exitStatusHelp()
{
    QString text = QStringLiteral("\nExit status:\n");
    for (const ExitStatusMeaning& entry : exitStatusMeanings)
        text += wrapped(QStringLiteral("  %1  ").arg(int(entry.status), 2), QString(6, u' '),
                        QString::fromUtf8(entry.meaning));
    QStringList words;
    for (const FailureKind& kind : failureKinds)
        words << QString::fromLatin1(kind.word);
    return text + wrapped({}, {},
                          QStringLiteral("With --json every failure prints one object on stdout with "
                                         "exit_status, error and reason: %1.")
                              .arg(words.join(QStringLiteral(", "))));
}

// The settings file beside the window's executable, which is this program's folder too.
QString settingsPath()
{
    return settings::windowSettingsFileIn(QCoreApplication::applicationDirPath());
}

// A missing file is no value; one that exists but cannot be read is a fault, not silence.
void requireReadableSettings(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw Failure{FailureReason::Io,
                      QStringLiteral("cannot read the settings file %1: %2")
                          .arg(QDir::toNativeSeparators(path),
                               info.isFile() ? file.errorString() : QStringLiteral("not a file"))};
}

serial::DeviceResolver settingsResolver()
{
    const QString path = settingsPath();
#ifndef Q_OS_WIN
    requireReadableSettings(path);
#endif
    // Read once: `ports` asks for all 32 ports.
    return serial::devicesIn(settings::SettingsSnapshot(path), path);
}

PortChoice choosePort(const Call& call)
{
    QString name;
    if (call.port) {
        name = *call.port;
    } else {
        const QString path = settingsPath();
        requireReadableSettings(path);
        name = settings::readSetting(path, settings::rememberedPortSection, settings::rememberedPortKey);
        if (name.isEmpty())
            throw Failure{FailureReason::Usage,
                          QStringLiteral("no port: give --port COMn or --port DEVICE (%1 remembers none)")
                              .arg(QDir::toNativeSeparators(path))};
    }
    if (const std::optional<int> n = parseComName(name.toStdString())) {
        PortChoice choice{QStringLiteral("COM%1").arg(*n), quint16(*n), settingsResolver()};
        if (choice.devices(choice.comNumber).isEmpty())
            throw Failure{FailureReason::NoDevice,
                          QStringLiteral("%1: no device for this port").arg(choice.name)};
        return choice;
    }
#ifndef Q_OS_WIN
    // On Windows a device path such as \\.\COM3 answers no existence question: the open tells.
    if (!QFileInfo::exists(name))
        throw Failure{
            FailureReason::NoDevice,
            QStringLiteral("no such port: %1 (neither COM1 to COM32 nor an existing device)").arg(name)};
#endif
    return PortChoice{name, 1, [name](quint16) { return name; }};
}

// "COM3 (/dev/ttyUSB0): why", or "/dev/ttyUSB0: why" for a port given as a device.
QString portFault(const PortChoice& port, const serial::PortError& error)
{
    if (error.reason().empty())
        return QString::fromStdString(error.what());
    const QString device = port.devices(port.comNumber);
    const QString where = device == port.name ? port.name : QStringLiteral("%1 (%2)").arg(port.name, device);
    return where + QStringLiteral(": ") + QString::fromStdString(error.reason());
}

void openPort(Link& link, const PortChoice& port)
{
    try {
        link.open(port.comNumber);
    } catch (const serial::PortError& error) {
        const QString message = portFault(port, error);
        switch (error.cause()) {
        case serial::PortError::Cause::NoDevice:
            throw Failure{FailureReason::NoDevice, message};
        case serial::PortError::Cause::NotASerialPort:
            throw Failure{FailureReason::NotASerialPort, message};
        case serial::PortError::Cause::Held:
            throw Failure{FailureReason::Held, message};
        case serial::PortError::Cause::PermissionDenied:
            throw Failure{FailureReason::Permission, message};
        case serial::PortError::Cause::Other:
            break;
        }
        throw Failure{FailureReason::Io, message};
    }
}

// ---- ports ----------------------------------------------------------------------------------

int listPorts(const Call& call)
{
    const std::vector<serial::PortLook> ports = serial::lookAtPorts(
        settingsResolver(), call.probe ? serial::Looking::ByOpening : serial::Looking::WithoutOpening);
    // How the states were told, for a person: on stderr, so the listing's lines keep their shape.
    if (!call.json && !call.quiet)
        printError(call.probe
                       ? QStringLiteral("listed by opening each free device")
                       : QStringLiteral("listed without opening the devices (--probe opens each free one)"));
    QJsonArray list;
    for (const serial::PortLook& port : ports) {
        QString state;
        switch (port.state) {
        case serial::PortLook::State::Free:
            state = QStringLiteral("free");
            break;
        case serial::PortLook::State::Held:
            state = QStringLiteral("held");
            break;
        case serial::PortLook::State::PermissionDenied:
            state = QStringLiteral("denied");
            break;
        case serial::PortLook::State::Unusable:
            state = QStringLiteral("unusable");
            break;
        }
        const QString name = QStringLiteral("COM%1").arg(port.comNumber);
        if (call.json) {
            QJsonObject entry{{QStringLiteral("port"), name},
                              {QStringLiteral("device"), port.device},
                              {QStringLiteral("state"), state}};
            if (!port.why.isEmpty())
                entry.insert(QStringLiteral("why"), port.why);
            list.append(entry);
        } else if (!call.quiet) {
            printOut(
                QStringLiteral("%1\t%2\t%3").arg(name, port.device, port.why.isEmpty() ? state : port.why));
        }
    }
    if (call.json && !call.quiet)
        printJson(QJsonObject{{QStringLiteral("probed"), call.probe}, {QStringLiteral("ports"), list}});
    return exitOk;
}

// ---- press and set --------------------------------------------------------------------------

int pressOrSet(const Call& call)
{
    const PortChoice port = choosePort(call);
    Link link(port.devices);
    // Set before the open: a stop waits for the command on its way to leave whole, then closes.
    const StopSignals stopSignals([&link] { link.stop(); });
    openPort(link, port);

    const bool setting = call.command == QStringLiteral("set");
    QJsonArray outputs;
    std::optional<Failure> failure;
    const QString where = port.name;
    const auto run = [&] {
        const std::size_t count = setting ? call.wanted.size() : call.outputs.size();
        for (std::size_t i = 0; i < count && !failure; ++i) {
            const int output = setting ? call.wanted[i].output : call.outputs[i];
            if (link.stopped()) {
                failure = Failure{FailureReason::Interrupted,
                                  QStringLiteral("%1: interrupted before output %2").arg(where).arg(output)};
                break;
            }
            QJsonObject entry{{QStringLiteral("output"), output}};
            int attempts = 0;
            int presses = 0;
            PressResult result;
            // set: a second press only when the answer-back to the first shows the other state; the
            // second is confirmed only by an answer-back to itself (one Link, one exchange).
            for (int press = 1; press <= (setting ? 2 : 1); ++press) {
                result = link.press(output, call.timeout, call.retries);
                attempts += result.attempts;
                presses = press;
                if (result.outcome != PressResult::Outcome::Confirmed || !setting ||
                    result.on == call.wanted[i].on)
                    break;
                if (link.stopped()) {
                    result.outcome = PressResult::Outcome::Interrupted;
                    break;
                }
            }
            const bool confirmed = result.outcome == PressResult::Outcome::Confirmed;
            entry.insert(QStringLiteral("state"),
                         confirmed ? QJsonValue(result.on ? "on" : "off") : QJsonValue());
            entry.insert(QStringLiteral("confirmed"), confirmed);
            entry.insert(QStringLiteral("attempts"), attempts);
            entry.insert(QStringLiteral("round_trip_ms"),
                         confirmed ? QJsonValue(std::round(result.roundTripMs * 10) / 10) : QJsonValue());
            if (setting) {
                entry.insert(QStringLiteral("wanted"), call.wanted[i].on ? "on" : "off");
                entry.insert(QStringLiteral("presses"), presses);
            }
            outputs.append(entry);

            const double seconds = double(call.timeout.count()) / 1000;
            const QString commands = result.attempts == 1
                                         ? QStringLiteral("1 command")
                                         : QStringLiteral("%1 commands").arg(result.attempts);
            switch (result.outcome) {
            case PressResult::Outcome::Unknown:
                failure =
                    Failure{FailureReason::StateUnknown,
                            QStringLiteral("%1: no answer-back for output %2 within %3 s after the radio "
                                           "module took the command: state unknown (not sent again, "
                                           "as the unit may have acted)")
                                .arg(where)
                                .arg(output)
                                .arg(seconds)};
                break;
            case PressResult::Outcome::NoAnswer:
                failure = Failure{FailureReason::NoAnswerBack,
                                  QStringLiteral("%1: no answer-back for output %2 within %3 s, and no reply "
                                                 "from the radio module (%4)")
                                      .arg(where)
                                      .arg(output)
                                      .arg(seconds)
                                      .arg(commands)};
                break;
            case PressResult::Outcome::Refused:
                failure = Failure{FailureReason::Refused,
                                  QStringLiteral("%1: the radio module refused the command for output %2 "
                                                 "(NG to %3): the unit did not switch")
                                      .arg(where)
                                      .arg(output)
                                      .arg(commands)};
                break;
            case PressResult::Outcome::Interrupted:
                failure = Failure{FailureReason::Interrupted,
                                  QStringLiteral("%1: interrupted while waiting for output %2's answer-back: "
                                                 "state unknown")
                                      .arg(where)
                                      .arg(output)};
                break;
            case PressResult::Outcome::Undecodable:
                failure = Failure{FailureReason::Undecodable,
                                  QStringLiteral("%1: the answer-back to output %2 cannot be decoded: %3")
                                      .arg(where)
                                      .arg(output)
                                      .arg(link.received().isEmpty() ? QString() : link.received().last())};
                break;
            case PressResult::Outcome::Confirmed:
                if (setting && result.on != call.wanted[i].on)
                    failure = Failure{FailureReason::NotReached,
                                      QStringLiteral("%1: output %2 is still %3 after 2 presses")
                                          .arg(where)
                                          .arg(output)
                                          .arg(result.on ? "on" : "off")};
                else if (!call.json && !call.quiet)
                    printOut(QStringLiteral("output %1: %2").arg(output).arg(stateWord(result.on)));
                break;
            }
        }
    };
    try {
        run();
    } catch (const serial::PortError& error) {
        failure = Failure{FailureReason::Io, portFault(port, error)};
    }
    link.close();

    if (call.json && !call.quiet) {
        QJsonObject report{{QStringLiteral("command"), call.command},
                           {QStringLiteral("port"), port.name},
                           {QStringLiteral("device"), port.devices(port.comNumber)},
                           {QStringLiteral("sent"), QJsonArray::fromStringList(link.sent())},
                           {QStringLiteral("received"), QJsonArray::fromStringList(link.received())},
                           {QStringLiteral("outputs"), outputs},
                           {QStringLiteral("exit_status"), failure ? failure->status() : exitOk}};
        if (failure) {
            report.insert(QStringLiteral("error"), failure->message);
            report.insert(QStringLiteral("reason"), QString::fromLatin1(failureKind(failure->reason).word));
            failure->reported = true;
        }
        printJson(report);
    }
    if (failure)
        throw *failure;
    return exitOk;
}

// ---- monitor --------------------------------------------------------------------------------

int monitor(const Call& call)
{
    const PortChoice port = choosePort(call);
    Link link(port.devices);
    // Set before the open, so an early Ctrl+C still closes the port cleanly.
    const StopSignals stopSignals([&link] { link.stop(); });
    openPort(link, port);
    if (!call.quiet && !call.json)
        printError(QStringLiteral("watching %1; Ctrl+C ends").arg(port.name));

    const auto print = [&](const ReceivedLine& line) {
        if (call.quiet)
            return;
        QJsonObject states;
        QStringList named;
        for (int n = 1; n <= protocol::outputCount; ++n) {
            const protocol::IndicatorChange change = line.changes[std::size_t(n - 1)];
            if (change == protocol::IndicatorChange::Unchanged)
                continue;
            const bool on = change == protocol::IndicatorChange::Lime;
            states.insert(QString::number(n), on ? "on" : "off");
            named << QStringLiteral("%1=%2").arg(n).arg(stateWord(on));
        }
        if (call.json) {
            QJsonObject object{{QStringLiteral("time"), timeStamp(line.time)},
                               {QStringLiteral("direction"), QStringLiteral("received")},
                               {QStringLiteral("text"), line.text}};
            if (line.cut)
                object.insert(QStringLiteral("cut"), true);
            if (!states.isEmpty())
                object.insert(QStringLiteral("states"), states);
            printJson(object);
        } else {
            printOut(QStringLiteral("%1 < %2%3%4")
                         .arg(timeStamp(line.time), line.text,
                              line.cut ? QStringLiteral("  [cut at the line bound]") : QString(),
                              named.isEmpty() ? QString() : QStringLiteral("  [") + named.join(u' ') + u']'));
        }
    };
    try {
        link.watch(print);
    } catch (const serial::PortError& error) {
        link.close();
        throw Failure{FailureReason::Io, portFault(port, error)};
    }
    link.close();
    return exitOk;
}

// ---- the words --------------------------------------------------------------------------------

int run(QCoreApplication& application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("COMn (1 to 32) or a device path; default: the port Velkast.ini "
                       "remembers."),
        QStringLiteral("COMn|DEVICE"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds to wait for each answer-back (default 2)."),
                                     QStringLiteral("SECONDS"), QStringLiteral("2"));
    const QCommandLineOption retries(
        QStringLiteral("retries"),
        QStringLiteral("Commands sent again when the radio module refused one (NG) or did not reply to "
                       "it within 1 s, so the unit cannot have acted (default 1). A command the module "
                       "took is never sent again."),
        QStringLiteral("N"), QStringLiteral("1"));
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
    parser.addOptions({port, timeout, retries, json, quiet, probe});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("ports, press, set or monitor."),
                                 QStringLiteral("command [arguments]"));

    const auto usage = [](const QString& fault) -> int { throw Failure{FailureReason::Usage, fault}; };

    if (!parser.parse(application.arguments()))
        return usage(parser.errorText());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        printOut(parser.helpText() + exitStatusHelp());
        return exitOk;
    }
    if (parser.isSet(version)) {
        printOut(QStringLiteral("velkast-ctl %1").arg(QCoreApplication::applicationVersion()));
        return exitOk;
    }

    Call call;
    call.json = parser.isSet(json);
    call.quiet = parser.isSet(quiet);
    if (parser.isSet(port))
        call.port = parser.value(port);
    bool isNumber = false;
    const double seconds = parser.value(timeout).toDouble(&isNumber);
    if (!isNumber || !(seconds > 0) || seconds > 3600)
        return usage(
            QStringLiteral("--timeout takes seconds above 0, at most 3600: %1").arg(parser.value(timeout)));
    call.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
    if (call.timeout.count() == 0)
        call.timeout = std::chrono::milliseconds(1);
    call.retries = parser.value(retries).toInt(&isNumber);
    if (!isNumber || call.retries < 0 || call.retries > 100)
        return usage(
            QStringLiteral("--retries takes a whole number from 0 to 100: %1").arg(parser.value(retries)));

    QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return usage(QStringLiteral("no command"));
    call.command = words.takeFirst();
    if (call.command == QStringLiteral("ports") || call.command == QStringLiteral("monitor")) {
        if (!words.isEmpty())
            return usage(QStringLiteral("%1 takes no arguments: %2").arg(call.command, words.first()));
    } else if (call.command == QStringLiteral("press")) {
        if (words.isEmpty())
            return usage(QStringLiteral("press: name an output, 1 to 8"));
        for (const QString& word : words) {
            const std::optional<int> output = parseOutput(word.toStdString());
            if (!output)
                return usage(QStringLiteral("press: no output %1 (outputs are 1 to 8)").arg(word));
            call.outputs.push_back(*output);
        }
    } else if (call.command == QStringLiteral("set")) {
        if (words.isEmpty())
            return usage(QStringLiteral("set: name an output and a state, N=on or N=off"));
        for (const QString& word : words) {
            const std::optional<WantedState> wanted = parseWantedState(word.toStdString());
            if (!wanted)
                return usage(QStringLiteral("set: %1 is not N=on or N=off with N from 1 to 8").arg(word));
            call.wanted.push_back(*wanted);
        }
    } else {
        return usage(QStringLiteral("unknown command: %1").arg(call.command));
    }
    call.probe = parser.isSet(probe);
    if (call.probe && call.command != QStringLiteral("ports"))
        return usage(QStringLiteral("--probe goes with ports only"));

    if (call.command == QStringLiteral("ports"))
        return listPorts(call);
    if (call.command == QStringLiteral("monitor"))
        return monitor(call);
    return pressOrSet(call);
}

} // namespace

int main(int argc, char* argv[])
{
#ifndef Q_OS_WIN
    // Qt's own event dispatcher: about a fifth cheaper than glib's for each wake-up, and monitor
    // wakes for every byte the line brings.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
#endif
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkast-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKAST_VERSION));
    // Known before the words are parsed, so that a mistake in them is reported in JSON too.
    const QStringList arguments = application.arguments();
    const bool json =
        arguments.contains(QStringLiteral("--json")) && !arguments.contains(QStringLiteral("--quiet"));
    const auto fail = [json](const Failure& failure) {
        printError(failure.message);
        if (failure.reason == FailureReason::Usage)
            writeLine(stderr, QString::fromUtf8(usageLine));
        if (json && !failure.reported)
            printJson(QJsonObject{
                {QStringLiteral("exit_status"), failure.status()},
                {QStringLiteral("error"), failure.message},
                {QStringLiteral("reason"), QString::fromLatin1(failureKind(failure.reason).word)}});
        return failure.status();
    };
    try {
        return run(application);
    } catch (const Failure& failure) {
        return fail(failure);
    } catch (const std::exception& error) {
        return fail(Failure{FailureReason::Io, QString::fromUtf8(error.what())});
    }
}
