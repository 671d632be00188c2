/*
 * Builds the help and usage texts of velkast-ctl as strings; nothing is printed here and no state
 * is kept between calls, so the functions can be called in any order. The long description is a
 * fixed template whose port range, output count, line bound, settings keys and one exit status are
 * filled in from the constants and tables the headers define. The exit status part is generated
 * row by row from exitStatusMeanings and failureKinds, so a row added there shows up in the help
 * without a change here. Generated text goes through one word wrapper, while the fixed text keeps
 * the line breaks it is written with.
 */
#include "HelpText.h"

#include "AnswerBack.h"
#include "Bounds.h"
#include "ExitStatus.h"
#include "PortRange.h"
#include "ServeSettings.h"

#include <QStringList>

namespace velkast::ctl {

namespace {

// A raw string: line breaks and leading spaces come out exactly as they stand, so edits must be
// wrapped by hand with the explanations kept at column 21. The markers %1 to %6 belong to the
// argument order in helpDescription; a new one needs its argument there, and a percent sign before
// a digit would be read as a marker.
const char* const description = R"(Switches, confirms and watches the outputs of a Velkast remote output unit.

Commands:
  ports              every port COM%1 to COM%2 whose device exists: free, held by
                     another program (which process, where known), denied, or
                     not a serial port; told without opening any device, so no
                     modem line moves. What only an open tells is not seen: a
                     device in exclusive mode, a terminal device with no hardware
                     behind it, or one that sysfs does not describe (a terminal
                     or not) shows as free
  ports --probe      the same, each free device opened and closed again as the
                     window's scan does (its DTR and RTS rise meanwhile)
  press N [N...]     for each output N (1 to %3) in order, send what the window's
                     OUTN button sends and wait for the remote unit's answer-back
                     to that command; print the state it reports
  set N=on|off...    press output N until its answer-back reports the wanted
                     state: set presses (once when the first answer-back shows the
                     state, twice at most; the second press only when the answer-back
                     to the first shows the other state)
  monitor            print every line received, time-stamped, with the states an
                     answer-back names, until Ctrl+C (or SIGTERM, or SIGHUP
                     when its terminal closes)
  serve              hold the port and put the outputs on an MQTT broker, with
                     Home Assistant's discovery: BASE/STATION/output/N carries
                     ON, OFF or None (unknown) from answer-backs only, and
                     BASE/STATION/output/N/set takes ON, OFF or TOGGLE; runs
                     until Ctrl+C, SIGTERM or SIGHUP (see docs/serve.md). With
                     --modbus it answers Modbus TCP clients too (or alone, with
                     --no-mqtt): coils 1 to %3 are the outputs, a write is
                     answered only once the unit confirmed it (see
                     docs/modbus.md). The %4
  service install|remove|start|stop
                     Windows: the station's service velkast-serve-ID, which
                     runs serve as installed (service install --station ID
                     and serve's options) with nobody logged on; remove, start
                     and stop take --station ID or --all (see docs/windows.md)

A state is said only when the remote unit confirmed it: by a whole answer-back
line that arrived after the command was written and can answer no earlier command.
Each answer-back counts once; the module's echo of a command, a line cut at %5
bytes and the rest of such a line confirm nothing. A command the radio module took
(OK) whose answer-back does not come within --timeout is never sent again, as the
unit may have acted: the state is unknown (exit %6). An answer-back carries no
sequence number, so a repeat that arrives after the next command for the same
output would look like its answer: on the safe side, a later press of an output
in one call is confirmed only by an answer-back whose state differs from the one
before it (the unit toggles the output); one that repeats the state leaves it
unknown. A repeat of an earlier call's answer-back cannot be told apart: with a
radio that repeats or answers late, let its repeat gap (or --timeout) pass
between calls for the same output.

The port is held as the Velkast window holds it, so the two never share it.
Without --port, the port remembered in Velkast.ini in this program's folder is
used; that file's [Devices] section maps ports to devices. It is only read.)";

// The adjacent literals join into one line without a break, so each piece has to bring its own
// space or separator at the seam.
const char* const usage =
    "usage: velkast-ctl [--port COMn|DEVICE] [--timeout SECONDS] [--retries N] [--json] "
    "[--quiet] ports [--probe]|monitor|press N...|set N=on|off...|serve --station ID [--broker URL]"
    "|service install|remove|start|stop --station ID|--all";

// `text` in lines of at most 80 characters, each after `indent`; the first after `first`.
QString wrapped(const QString& first, const QString& indent, const QString& text)
{
    // The width counts what `first` already takes up, so a label in front shortens the first
    // line's room for words.
    QString out = first;
    qsizetype column = first.size();
    // True although `first` is already written: the first word follows it with no extra space and
    // is never moved to a line of its own.
    bool lineEmpty = true;
    for (const QString& word : text.split(u' ')) {
        // The 1 is the space before the word: at column 74 a word of 5 characters still fits (80),
        // one of 6 starts a new line. A word too long for a whole line is not split; it stands
        // alone and overruns.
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

} // namespace

QString helpDescription()
{
    // Generic, so that it takes both key tables whatever their array sizes.
    const auto keysOf = [](const auto& keys) {
        QStringList words;
        for (const std::string_view key : keys)
            words << QString::fromLatin1(key);
        return words.join(QStringLiteral(", "));
    };
    // Wrapped at the commands' indent, which the description already gives its first line.
    const QString indent(21, u' ');
    // The indent is counted while wrapping, then cut from the front, and the final line break is
    // cut from the end, because the template supplies both around %4.
    const QString mqtt =
        wrapped(indent, indent,
                QStringLiteral("[%1] section of Velkast.ini may give %2, and its [%3] "
                               "section %4")
                    .arg(QString::fromLatin1(serve::mqttSection), keysOf(serve::mqttKeys),
                         QString::fromLatin1(serve::modbusSection), keysOf(serve::modbusKeys)))
            .mid(indent.size())
            .chopped(1);
    // All six values go in with one call, which replaces the markers in a single pass, so a
    // percent sign inside an inserted value is not taken for a marker. The last value is looked up
    // by outcome and gives 75 for StateUnknown.
    return QString::fromUtf8(description)
        .arg(QString::number(serial::firstComNumber), QString::number(serial::lastComNumber),
             QString::number(protocol::outputCount), mqtt, QString::number(protocol::maxLineLength),
             QString::number(int(failureKind(Outcome::StateUnknown).status)));
}

QString exitStatusHelp()
{
    QString text = QStringLiteral("\nExit status:\n");
    // The number is padded to two places, so the label is six characters wide ("   0  ", "  64  ")
    // and lines up with the six spaces of the following lines.
    for (const ExitStatusMeaning& entry : exitStatusMeanings)
        text += wrapped(QStringLiteral("  %1  ").arg(int(entry.status), 2), QString(6, u' '),
                        QString::fromUtf8(entry.meaning));
    // The words come in table order; Waiting and Confirmed have no row and so are not listed.
    QStringList words;
    for (const FailureKind& kind : failureKinds)
        words << QString::fromLatin1(kind.word);
    return text + wrapped({}, {},
                          QStringLiteral("With --json every failure prints one object on stdout with "
                                         "exit_status, error and reason: %1.")
                              .arg(words.join(QStringLiteral(", "))));
}

QString usageLine()
{
    return QString::fromUtf8(usage);
}

} // namespace velkast::ctl
