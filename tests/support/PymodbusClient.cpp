/*
 * Drives a Python script that holds the pymodbus connection, exchanging one JSON object per line
 * with it. The constructor starts the script with the server's details and waits until it says it
 * is ready. The read and write methods and identify() only build a request; ask() sends it, times
 * it and translates the answer into a ModbusReply.
 */
#include "PymodbusClient.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>

namespace velkast::test {

namespace {

// Debian's own python3, for which python3-pymodbus is installed: not whichever python3 comes first
// on the PATH (a pyenv or a venv has no pymodbus).
constexpr const char* python = VELKAST_DEBIAN_PYTHON;
constexpr const char* script = VELKAST_PYMODBUS_CLIENT;

// There is no marker here: a line that parses as a JSON object counts as an answer, so the script
// must not print other objects while a request is pending.
std::optional<QJsonObject> answerIn(const QString& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

std::string PymodbusClient::whyUnavailable()
{
    if (!*python || ::access(python, X_OK) != 0)
        return "no /usr/bin/python3: install Debian's python3-pymodbus (scripts/install-deps.sh) and "
               "configure again";
    // Importing the module in the same interpreter tests what the script will need. A failed
    // start, a run beyond 30 seconds, a crash and a non-zero exit, as after an ImportError, all
    // count as missing.
    QProcess probe;
    probe.start(QString::fromUtf8(python), {QStringLiteral("-c"), QStringLiteral("import pymodbus.client")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return std::string(python) +
               " has no pymodbus: install Debian's python3-pymodbus (scripts/install-deps.sh)";
    return {};
}

// The time-out is passed as a bare number in the unit of ModbusServer's field, so the script has
// to assume the same unit.
PymodbusClient::PymodbusClient(const ModbusServer& server)
    : server_(server),
      process_(QString::fromUtf8(python),
               {QString::fromUtf8(script), QString::fromStdString(server.host), QString::number(server.port),
                QString::number(server.unit), QString::number(server.timeout.count())},
               answerIn)
{
    process_.awaitLine([](const QString& line) { return line.contains(QStringLiteral("\"ready\"")); },
                       std::chrono::seconds(30));
}

ModbusReply PymodbusClient::ask(const QJsonObject& request)
{
    ModbusReply reply;
    reply.sentMicros = steadyMicros();
    // Beyond the client's own time-out, so that its verdict is the one that counts.
    const QJsonObject answer = process_.ask(request, server_.timeout + std::chrono::seconds(10));
    reply.receivedMicros = steadyMicros();
    reply.said = QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
    // An exception number takes precedence over an error text if an answer has both.
    if (answer.contains(QStringLiteral("exception")))
        reply.exception = answer[QStringLiteral("exception")].toInt();
    else if (answer.contains(QStringLiteral("error")))
        reply.error = answer[QStringLiteral("error")].toString().toStdString();
    // Without a values key the loop does not run and the list stays empty. Coils have to arrive as
    // 1 and 0, since toInt() gives 0 for a JSON true.
    for (const QJsonValue& value : answer[QStringLiteral("values")].toArray())
        reply.values.push_back(value.toInt());
    return reply;
}

ModbusReply PymodbusClient::writeCoil(int address, bool on)
{
    return ask({{"op", "write_coil"}, {"address", address}, {"value", on}});
}

ModbusReply PymodbusClient::readCoils(int address, int count)
{
    return ask({{"op", "read_coils"}, {"address", address}, {"count", count}});
}

ModbusReply PymodbusClient::readInputRegisters(int address, int count)
{
    return ask({{"op", "read_input_registers"}, {"address", address}, {"count", count}});
}

ModbusReply PymodbusClient::readHoldingRegisters(int address, int count)
{
    return ask({{"op", "read_holding_registers"}, {"address", address}, {"count", count}});
}

// ModbusReply has no place for the objects, so they are parsed again from the answer text ask()
// kept in said. JSON keys are strings: "2" becomes map key 2. Entries are added or overwritten and
// the map is not cleared, so an answer without objects leaves it as it was.
ModbusReply PymodbusClient::identify(int code, std::map<int, std::string>& objects)
{
    ModbusReply reply = ask({{"op", "read_device_information"}, {"code", code}});
    const QJsonObject found = QJsonDocument::fromJson(QByteArray::fromStdString(reply.said))
                                  .object()[QStringLiteral("objects")]
                                  .toObject();
    for (auto object = found.begin(); object != found.end(); ++object)
        objects[object.key().toInt()] = object.value().toString().toStdString();
    return reply;
}

} // namespace velkast::test
