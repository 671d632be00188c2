/*
 * Runs Node-RED as a child process and uses its Modbus nodes as a client, through a flow generated
 * here. The constructor writes the flow for the given server, starts the process on it and waits
 * for the ready line. Reads and writes then pick a node by its id and go through ask(), which
 * sends a JSON request and turns the reported object into a ModbusReply. The ids built in
 * writeFlow() must therefore match those the read and write methods name. Addresses and quantities
 * are fixed in the flow and do not travel with a request.
 */
#include "NodeRedClient.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <unistd.h>

#include <filesystem>

namespace velkast::test {

namespace {

constexpr const char* nodeProgram = VELKAST_NODE_EXECUTABLE;
// Where the build put node-red-client.js with its node_modules.
constexpr const char* nodeRedFolder = VELKAST_NODE_RED_FOLDER;
// Loading Node-RED and its nodes takes a second or two, longer on a loaded machine.
constexpr std::chrono::seconds patience{60};
const QString reportMarker = QStringLiteral("velkast-report ");
// Serves both as the quantity of the two register getters and as the count ask() demands back, so
// the flow and the check stay in step.
constexpr int registerCount = 18;

std::optional<QJsonObject> answerIn(const QString& line)
{
    // Other output on the same stream is no answer. Marked text that does not parse as a JSON
    // object gives nullopt too, not an empty answer.
    if (!line.startsWith(reportMarker))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(line.mid(reportMarker.size()).toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// z has to equal the id of the tab node in writeFlow(). The nodes can share one spot, since the
// position matters only to the editor.
QJsonObject placed(QJsonObject node)
{
    // A node with a place on the canvas is a flow node; one without, a config node.
    node["z"] = "flow";
    node["x"] = 100;
    node["y"] = 100;
    return node;
}

// The id is also what ask() addresses the node by. Of the two outputs only the first is wired, to
// the report node, so a result is not reported twice.
QJsonObject modbusNode(const char* type, const QString& id, const char* dataType, int address, int quantity,
                       int unit)
{
    QJsonObject node{{"id", id},
                     {"type", type},
                     {"name", id},
                     {"server", "client"},
                     {"unitid", QString::number(unit)},
                     {"dataType", dataType},
                     {"adr", QString::number(address)},
                     {"quantity", QString::number(quantity)},
                     {"showStatusActivities", false},
                     // Errors raised, so that the catch node reports them.
                     {"showErrors", true},
                     {"emptyMsgOnFail", false},
                     // The step of the request stays on the message.
                     {"keepMsgProperties", true},
                     {"wires", QJsonArray{QJsonArray{"report"}, QJsonArray{}}}};
    if (QLatin1String(type) == QLatin1String("modbus-getter")) {
        node["logIOActivities"] = false;
        node["useIOFile"] = false;
        node["ioFile"] = "";
        node["useIOForPayload"] = false;
    }
    return placed(node);
}

// The body is a JavaScript expression that replaces %1. The flow relies on a function stored under
// report in the global context to print it.
QJsonObject reportNode(const QString& id, const QString& body)
{
    return placed({{"id", id},
                   {"type", "function"},
                   {"name", id},
                   {"func", QStringLiteral("global.get('report')(%1);\nreturn null;").arg(body)},
                   {"outputs", 0},
                   {"wires", QJsonArray{}}});
}

} // namespace

std::string NodeRedClient::whyUnavailable()
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (!*nodeProgram || ::access(nodeProgram, X_OK) != 0)
        return "no node: install Debian's nodejs and npm (scripts/install-deps.sh) and configure again";
    // The first missing module ends the search. With the error_code overload, a path that cannot
    // be examined counts as missing instead of throwing.
    for (const char* module : {"node-red", "node-red-contrib-modbus"}) {
        if (!fs::exists(fs::path(nodeRedFolder) / "node_modules" / module / "package.json", ignored))
            return std::string("the module ") + module + " is not installed in " + nodeRedFolder +
                   ": configure again with npm on the PATH";
    }
    return {};
}

// The server is copied first because writeFlow() reads it, and the process is created last because
// it needs the finished flow file. That is why process_ is optional: it stays empty until the flow
// is written.
NodeRedClient::NodeRedClient(const ModbusServer& server) : server_(server)
{
    if (!folder_.isValid())
        throw ClientProcessError("no temporary folder for Node-RED's user folder");
    const QString flow = writeFlow();
    process_.emplace(QString::fromUtf8(nodeProgram),
                     QStringList{QDir(QString::fromUtf8(nodeRedFolder)).filePath("node-red-client.js"),
                                 folder_.path(), flow},
                     answerIn, folder_.path());
    process_->awaitLine([](const QString& line) { return line == QStringLiteral("velkast-ready"); },
                        patience);
}

QString NodeRedClient::writeFlow() const
{
    // Numbers go into the node settings as strings, and the time-out is converted to milliseconds
    // first: two seconds become "2000".
    const QJsonObject client{
        {"id", "client"},
        {"type", "modbus-client"},
        {"name", "serve"},
        {"clienttype", "tcp"},
        {"bufferCommands", true},
        {"stateLogEnabled", false},
        {"queueLogEnabled", false},
        {"failureLogEnabled", false},
        {"tcpHost", QString::fromStdString(server_.host)},
        {"tcpPort", QString::number(server_.port)},
        {"tcpType", "DEFAULT"},
        // Never 0 (the client's own default for TCP): it takes a write to unit 0 that was answered with
        // an exception for done, as a broadcast on a serial line would be.
        {"unit_id", QString::number(server_.unit)},
        {"commandDelay", "1"},
        {"clientTimeout", QString::number(std::chrono::milliseconds(server_.timeout).count())},
        // A slow answer is no reason to drop the connection.
        {"reconnectOnTimeout", false},
        {"reconnectTimeout", "2000"},
        {"parallelUnitIdsAllowed", true},
    };
    QJsonArray nodes{QJsonObject{{"id", "flow"}, {"type", "tab"}, {"label", "velkast"}}, client};
    // Each coil gets its own pair of nodes, since a node's address is fixed: coil 3 is written by
    // write-3 and read by coils-3.
    for (int address = 0; address < 8; ++address) {
        nodes.append(modbusNode("modbus-write", QStringLiteral("write-%1").arg(address), "Coil", address, 1,
                                server_.unit));
        nodes.append(modbusNode("modbus-getter", QStringLiteral("coils-%1").arg(address), "Coil", address, 1,
                                server_.unit));
    }
    nodes.append(modbusNode("modbus-getter", "coils-all", "Coil", 0, 8, server_.unit));
    nodes.append(
        modbusNode("modbus-getter", "input-registers", "InputRegister", 0, registerCount, server_.unit));
    nodes.append(
        modbusNode("modbus-getter", "holding-registers", "HoldingRegister", 0, registerCount, server_.unit));
    nodes.append(reportNode("report", "{step: msg.step, payload: msg.payload}"));
    // The null scope makes the catch node take errors from all nodes of the tab, so none of the
    // Modbus nodes needs an error wire of its own.
    nodes.append(placed({{"id", "errors"},
                         {"type", "catch"},
                         {"name", "errors"},
                         {"scope", QJsonValue()},
                         {"uncaught", false},
                         {"wires", QJsonArray{QJsonArray{"report-error"}}}}));
    // String() keeps the error key present even when there is no message, because JSON would drop
    // an undefined value and ask() recognises a failure by that key.
    nodes.append(
        reportNode("report-error", "{step: msg.step, error: String(msg.error && msg.error.message)}"));

    const QString path = folder_.filePath("flows.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(nodes).toJson()) < 0)
        throw ClientProcessError("cannot write " + path.toStdString());
    return path;
}

// Node-RED reports a result or an error; an error becomes an exception number or plain text, a
// result becomes integers. The count is what a read must deliver and plays no part for a write.
// The wait is ten seconds longer than the server's time-out, which leaves the Modbus node time to
// report its own time-out first.
ModbusReply NodeRedClient::ask(const QString& nodeId, const QJsonValue& payload, int count)
{
    ModbusReply reply;
    reply.sentMicros = steadyMicros();
    const QJsonObject answer =
        process_->ask({{"node", nodeId}, {"payload", payload}}, server_.timeout + std::chrono::seconds(10));
    reply.receivedMicros = steadyMicros();
    reply.said = QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
    if (answer.contains(QStringLiteral("error"))) {
        // modbus-serial's words for an exception response: "Modbus exception 11: Gateway target ...".
        static const QRegularExpression exception(QStringLiteral(R"(Modbus exception (\d+):)"));
        const QString error = answer[QStringLiteral("error")].toString();
        // With the text above, the captured digits give exception 11. Text without such a number,
        // for instance about a lost connection, is kept whole as the error.
        if (const QRegularExpressionMatch match = exception.match(error); match.hasMatch())
            reply.exception = match.captured(1).toInt();
        else
            reply.error = error.toStdString();
        return reply;
    }
    const QJsonValue result = answer[QStringLiteral("payload")];
    if (result.isObject()) {
        // A write done: the message that went, with the value written.
        reply.values = {result[QStringLiteral("value")].toBool() ? 1 : 0};
        return reply;
    }
    // A read: the coils of whole bytes come back (as true and false), so only the first `count` count.
    const QJsonArray values = result.toArray();
    // Reading one coil can bring eight booleans; with a count of 1 only the first is kept, as 1 or
    // 0. A payload that is no array gives an empty list, which the size check below turns into an
    // error.
    for (qsizetype i = 0; i < values.size() && i < count; ++i)
        reply.values.push_back(values[i].isBool() ? int(values[i].toBool()) : values[i].toInt());
    if (int(reply.values.size()) != count)
        reply.error =
            "Node-RED gave " + std::to_string(reply.values.size()) + " values of " + std::to_string(count);
    return reply;
}

ModbusReply NodeRedClient::writeCoil(int address, bool on)
{
    return ask(QStringLiteral("write-%1").arg(address), on, 1);
}

// The getters know their own address and quantity, so the payload only triggers them. A range
// without a getter, such as 3 coils from 2, gets an error reply and nothing is sent.
ModbusReply NodeRedClient::readCoils(int address, int count)
{
    if (count == 1)
        return ask(QStringLiteral("coils-%1").arg(address), true, 1);
    if (address == 0 && count == 8)
        return ask(QStringLiteral("coils-all"), true, 8);
    ModbusReply reply;
    reply.error =
        "the flow has no getter for " + std::to_string(count) + " coils from " + std::to_string(address);
    return reply;
}

// Reads the whole table and cuts out the wanted part: address 4 with count 2 keeps the values at
// index 4 and 5. The range has to end within registerCount. The text in said still shows the whole
// table.
ModbusReply NodeRedClient::readRegisters(const QString& nodeId, int address, int count)
{
    ModbusReply reply = ask(nodeId, true, registerCount);
    // The part is copied into a new vector before the assignment, as the iterators point into the
    // very vector being replaced.
    if (reply.ok() && address + count <= registerCount)
        reply.values =
            std::vector<int>(reply.values.begin() + address, reply.values.begin() + address + count);
    return reply;
}

ModbusReply NodeRedClient::readInputRegisters(int address, int count)
{
    return readRegisters(QStringLiteral("input-registers"), address, count);
}

ModbusReply NodeRedClient::readHoldingRegisters(int address, int count)
{
    return readRegisters(QStringLiteral("holding-registers"), address, count);
}

} // namespace velkast::test
