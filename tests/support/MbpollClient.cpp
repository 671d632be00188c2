/*
 * Turns each Modbus request into one run of the mbpoll program and reads the result back from its
 * printed text. The four request methods differ only in the type code and in whether a value is
 * passed; run() builds the arguments, waits for the process, and sorts the outcome into values, an
 * exception code or an error text. Nothing carries over between requests except the log, which
 * grows with each run.
 */
#include "MbpollClient.h"

#include <QProcess>
#include <QRegularExpression>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <utility>

namespace velkast::test {

namespace {

constexpr const char* mbpoll = VELKAST_MBPOLL;

} // namespace

std::string MbpollClient::whyUnavailable()
{
    if (!*mbpoll || ::access(mbpoll, X_OK) != 0)
        return "no mbpoll: install Debian's mbpoll (scripts/install-deps.sh) and configure again";
    return {};
}

std::optional<int> MbpollClient::exceptionNamed(const std::string& message)
{
    // modbus_strerror's words for the exception codes (libmodbus 3.1).
    static const std::pair<const char*, int> names[] = {
        {"Illegal function", 0x01},
        {"Illegal data address", 0x02},
        {"Illegal data value", 0x03},
        {"Slave device or server failure", 0x04},
        {"Acknowledge", 0x05},
        {"Slave device or server is busy", 0x06},
        {"Negative acknowledge", 0x07},
        {"Memory parity error", 0x08},
        {"Gateway path unavailable", 0x0A},
        {"Target device failed to respond", 0x0B},
    };
    for (const auto& [name, code] : names) {
        // The whole message has to match, so a longer text that merely contains one of these names
        // gives no code.
        if (message == name)
            return code;
    }
    return std::nullopt;
}

ModbusReply MbpollClient::run(const char* type, int address, int count, std::optional<bool> value)
{
    // Addresses are 0-based here but mbpoll's references start at 1, so address 0 is passed as
    // reference 1.
    QStringList arguments{"-m",
                          "tcp",
                          "-p",
                          QString::number(server_.port),
                          "-a",
                          QString::number(server_.unit),
                          "-1",
                          "-o",
                          QString::number(server_.timeout.count()),
                          "-t",
                          QString::fromLatin1(type),
                          "-r",
                          QString::number(address + 1)};
    // A write takes its count from the values given.
    if (!value)
        arguments << "-c" << QString::number(count);
    arguments << QString::fromStdString(server_.host);
    if (value)
        arguments << (*value ? "1" : "0");
    QProcess process;
    // Runs in the child before mbpoll starts: the kernel then kills mbpoll if the test dies, so no
    // orphan is left.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    ModbusReply reply;
    reply.sentMicros = steadyMicros();
    process.start(QString::fromUtf8(mbpoll), arguments);
    // The wait outlasts mbpoll's own timeout by 10 s, so that mbpoll can report a timeout itself:
    // with 8 s it is 18000 ms.
    const bool ended =
        process.waitForFinished(int(std::chrono::milliseconds(server_.timeout).count()) + 10000);
    reply.receivedMicros = steadyMicros();
    if (!ended) {
        process.kill();
        process.waitForFinished(10000);
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    reply.said = "mbpoll " + arguments.join(u' ').toStdString() + " -> status " +
                 std::to_string(process.exitCode()) + (err.isEmpty() ? "" : ", stderr: " + err.toStdString());
    // Logged before the output is judged, so failed runs are in the log too.
    log_ += reply.said + "\n" + out.toStdString();

    // "[3]: \t65535 (-1)": a register above 32767 comes with its signed value too.
    static const QRegularExpression valueLine(QStringLiteral(R"(^\[(\d+)\]:\s+(\d+)(?: \(-?\d+\))?\s*$)"),
                                              QRegularExpression::MultilineOption);
    static const QRegularExpression failure(QStringLiteral(R"(failed: (.*)$)"),
                                            QRegularExpression::MultilineOption);
    // The order matters: a "failed:" message is looked at before the exit status, so that "Illegal
    // data address" becomes exception 2 instead of a bare status error. Text that names no
    // exception is kept as the error.
    if (!ended) {
        reply.error = "mbpoll did not end";
    } else if (const QRegularExpressionMatch failed = failure.match(err); failed.hasMatch()) {
        const std::string message = failed.captured(1).trimmed().toStdString();
        reply.exception = exceptionNamed(message);
        if (!reply.exception)
            reply.error = message;
    } else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        reply.error =
            "mbpoll ended with status " + std::to_string(process.exitCode()) + ": " + err.toStdString();
    } else if (value) {
        // A write prints no value back, so the reply carries the value that was sent, as 1 or 0,
        // once mbpoll confirms one reference.
        if (out.contains(QStringLiteral("Written 1 references.")))
            reply.values = {*value ? 1 : 0};
        else
            reply.error = "no \"Written 1 references.\" in mbpoll's output";
    } else {
        for (auto match = valueLine.globalMatch(out); match.hasNext();)
            reply.values.push_back(match.next().captured(2).toInt());
        // Too few or too many values make an error, though those parsed stay in the reply.
        if (int(reply.values.size()) != count)
            reply.error = "mbpoll printed " + std::to_string(reply.values.size()) + " values of " +
                          std::to_string(count);
    }
    return reply;
}

ModbusReply MbpollClient::writeCoil(int address, bool on)
{
    return run("0", address, 1, on);
}

ModbusReply MbpollClient::readCoils(int address, int count)
{
    return run("0", address, count, std::nullopt);
}

ModbusReply MbpollClient::readInputRegisters(int address, int count)
{
    return run("3", address, count, std::nullopt);
}

ModbusReply MbpollClient::readHoldingRegisters(int address, int count)
{
    return run("4", address, count, std::nullopt);
}

} // namespace velkast::test
