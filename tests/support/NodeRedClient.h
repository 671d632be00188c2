#pragma once

// Node-RED with node-red-contrib-modbus as a Modbus client: the runtime embedded by
// node-red-client.js with no HTTP listener at all, a user folder of its own in a temporary folder,
// and a flow written here: one modbus-client config on the server, a modbus-write for each coil,
// modbus-getters for the coils and the registers, and function and catch nodes that report each
// result (or the error the Modbus nodes raised) back on standard output.

#include "JsonLineProcess.h"
#include "ModbusClient.h"

#include <QTemporaryDir>

#include <optional>

namespace velkast::test {

class NodeRedClient : public ModbusClient {
public:
    // Empty when node and the modules the build installed are there; else what is missing, for a test
    // to skip with.
    static std::string whyUnavailable();

    // Connected when it returns; throws ClientProcessError when Node-RED does not start or connect.
    explicit NodeRedClient(const ModbusServer& server);

    ModbusReply writeCoil(int address, bool on) override;
    // One coil at any address, or all eight from address 0: the getters the flow has.
    ModbusReply readCoils(int address, int count) override;
    // Registers 0 to 17 of either table only.
    ModbusReply readInputRegisters(int address, int count) override;
    ModbusReply readHoldingRegisters(int address, int count) override;

    std::string log() const override { return process_ ? process_->log() : std::string(); }

private:
    QString writeFlow() const;
    ModbusReply ask(const QString& node, const QJsonValue& payload, int count);
    ModbusReply readRegisters(const QString& node, int address, int count);

    ModbusServer server_;
    QTemporaryDir folder_;
    std::optional<JsonLineProcess> process_;
};

} // namespace velkast::test
