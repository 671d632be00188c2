/*
 * Sends one Modbus TCP request at a time over a connection made in the constructor and kept until
 * the destructor. A call counts as successful only if libmodbus reports exactly the number of
 * items asked for; otherwise failed() turns errno into the text that lastError() returns. That
 * text stays after later successes, so it has meaning only right after a failure.
 */
#include "ModbusProbe.h"

#include <modbus.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace velkast::bench {

ModbusProbe::ModbusProbe(int port, std::chrono::milliseconds patience)
{
    context_ = modbus_new_tcp("127.0.0.1", port);
    if (!context_)
        throw std::runtime_error("modbus client: no context");
    // Far beyond any reply of a working server: a reply that takes this long is a fault to report.
    modbus_set_response_timeout(context_, 5, 0);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (modbus_connect(context_) != 0) {
        // Looked at after a failed attempt, so even a patience of zero tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            // Taken before modbus_free, which may change errno.
            const std::string why = modbus_strerror(errno);
            modbus_free(context_);
            throw std::runtime_error("modbus client: cannot connect to 127.0.0.1:" + std::to_string(port) +
                                     ": " + why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ModbusProbe::~ModbusProbe()
{
    modbus_close(context_);
    modbus_free(context_);
}

bool ModbusProbe::failed()
{
    // Call it directly after the failing libmodbus call, before anything else can change errno.
    // The constant false lets the writers end in `|| failed()`.
    lastError_ = modbus_strerror(errno);
    return false;
}

bool ModbusProbe::writeCoil(int address, bool on)
{
    return modbus_write_bit(context_, address, on ? 1 : 0) == 1 || failed();
}

bool ModbusProbe::writeCoils(int address, int count, std::uint16_t mask)
{
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(count));
    // One byte for each coil, lowest bit first: mask 6 with count 3 gives 0, 1, 1.
    for (int i = 0; i < count; ++i)
        bits[std::size_t(i)] = std::uint8_t((mask >> i) & 1);
    return modbus_write_bits(context_, address, count, bits.data()) == count || failed();
}

std::optional<std::vector<std::uint16_t>> ModbusProbe::readRegisters(int address, int count)
{
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
    if (modbus_read_registers(context_, address, count, values.data()) != count) {
        failed();
        return std::nullopt;
    }
    return values;
}

std::optional<std::vector<std::uint16_t>> ModbusProbe::readInputRegisters(int address, int count)
{
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
    if (modbus_read_input_registers(context_, address, count, values.data()) != count) {
        failed();
        return std::nullopt;
    }
    return values;
}

std::optional<std::uint16_t> ModbusProbe::readCoils(int address, int count)
{
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(count));
    if (modbus_read_bits(context_, address, count, bits.data()) != count) {
        failed();
        return std::nullopt;
    }
    // The reverse of writeCoils: 0, 1, 1 gives 6. Sixteen coils fit.
    std::uint16_t mask = 0;
    for (int i = 0; i < count; ++i)
        mask = std::uint16_t(mask | (bits[std::size_t(i)] ? 1u << i : 0u));
    return mask;
}

} // namespace velkast::bench
