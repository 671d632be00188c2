#pragma once

// mbpoll (Debian's, on libmodbus) as a Modbus client: one run of it for each request, polling once,
// with references 1-based as its users and serve's documentation give them.

#include "ModbusClient.h"

#include <QStringList>

namespace velkast::test {

class MbpollClient : public ModbusClient {
public:
    // Empty when mbpoll is there; else what is missing, for a test to skip with.
    static std::string whyUnavailable();

    explicit MbpollClient(const ModbusServer& server) : server_(server) {}

    ModbusReply writeCoil(int address, bool on) override;
    ModbusReply readCoils(int address, int count) override;
    ModbusReply readInputRegisters(int address, int count) override;
    ModbusReply readHoldingRegisters(int address, int count) override;

    std::string log() const override { return log_; }

    // The exception code libmodbus's message for it names (mbpoll prints "... failed: MESSAGE"), or
    // nothing for a message that names none.
    static std::optional<int> exceptionNamed(const std::string& message);

private:
    // `type` is mbpoll's -t; `value` the one to write, if any.
    ModbusReply run(const char* type, int address, int count, std::optional<bool> value);

    ModbusServer server_;
    std::string log_;
};

} // namespace velkast::test
