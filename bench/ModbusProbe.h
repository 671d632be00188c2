#pragma once

// ModbusProbe    a libmodbus client on 127.0.0.1, as a Modbus TCP master would be: one request at a
//                time, each answered or failed before the next

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _modbus;

namespace velkast::bench {

class ModbusProbe {
public:
    // Connects to the port, trying again until `patience` is over (a server still starting); throws
    // std::runtime_error when it cannot.
    explicit ModbusProbe(int port, std::chrono::milliseconds patience = std::chrono::seconds(10));
    ~ModbusProbe();
    ModbusProbe(const ModbusProbe&) = delete;
    ModbusProbe& operator=(const ModbusProbe&) = delete;

    // Each true when the normal reply came; else lastError() says what came (an exception, a timeout).
    bool writeCoil(int address, bool on);
    bool writeCoils(int address, int count, std::uint16_t mask);
    // The values read, or nothing.
    std::optional<std::vector<std::uint16_t>> readRegisters(int address, int count);
    std::optional<std::vector<std::uint16_t>> readInputRegisters(int address, int count);
    std::optional<std::uint16_t> readCoils(int address, int count); // as a mask, bit 0 for `address`
    std::string lastError() const { return lastError_; }

private:
    bool failed();

    _modbus* context_ = nullptr;
    std::string lastError_;
};

} // namespace velkast::bench
