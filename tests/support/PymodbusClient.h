#pragma once

// pymodbus's synchronous ModbusTcpClient (Debian's python3-pymodbus) as a Modbus client: one
// connection, held by pymodbus-client.py for the client's whole life.

#include "JsonLineProcess.h"
#include "ModbusClient.h"

#include <map>

namespace velkast::test {

class PymodbusClient : public ModbusClient {
public:
    // Empty when Debian's python3 with pymodbus is there; else what is missing, for a test to skip with.
    static std::string whyUnavailable();

    // Connected when it returns; throws ClientProcessError when it cannot connect.
    explicit PymodbusClient(const ModbusServer& server);

    ModbusReply writeCoil(int address, bool on) override;
    ModbusReply readCoils(int address, int count) override;
    ModbusReply readInputRegisters(int address, int count) override;
    ModbusReply readHoldingRegisters(int address, int count) override;
    // Read Device Identification (FC 43 / MEI 14) with `code` (1 basic, 2 regular, 3 extended): the
    // objects by number, or the reply's exception or error.
    ModbusReply identify(int code, std::map<int, std::string>& objects);

    std::string log() const override { return process_.log(); }

private:
    ModbusReply ask(const QJsonObject& request);

    ModbusServer server_;
    JsonLineProcess process_;
};

} // namespace velkast::test
