#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace velkast::ctl::serve::modbus {

// The exception codes the face answers with (Modbus Application Protocol 1.1b3, 7).
enum class Exception : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    ServerDeviceFailure = 0x04,
    ServerDeviceBusy = 0x06,
    GatewayPathUnavailable = 0x0A,
    GatewayTargetFailedToRespond = 0x0B,
};

enum class Table : std::uint8_t { Coils, DiscreteInputs, InputRegisters, HoldingRegisters };

// FC 01, 02, 03, 04: `count` items from `address` (0-based, as on the wire).
struct ReadRequest {
    Table table;
    std::uint16_t address;
    std::uint16_t count;

    bool operator==(const ReadRequest&) const = default;
};

// FC 05 (one value) and FC 15: the coils from `address` on, each on or off.
struct WriteCoilsRequest {
    std::uint16_t address;
    std::vector<bool> values;

    bool operator==(const WriteCoilsRequest&) const = default;
};

// FC 43 / MEI 14, Read Device Identification: `code` 1 (basic), 2 (regular), 3 (extended) or 4 (one
// object), from object `object`.
struct IdentifyRequest {
    std::uint8_t code;
    std::uint8_t object;

    bool operator==(const IdentifyRequest&) const = default;
};

// A request that is answered with an exception and nothing else: an unknown function, a PDU of the
// wrong length for its function, a count or a value Modbus does not allow, or an address outside the
// station's map.
struct Refusal {
    Exception exception;

    bool operator==(const Refusal&) const = default;
};

using Request = std::variant<ReadRequest, WriteCoilsRequest, IdentifyRequest, Refusal>;

// What a PDU (function code first) asks, checked in the order Modbus's own state diagrams give:
// the function (0x01), then the counts and values (0x03), then the addresses against the map
// (ModbusMap.h) (0x02). Only a request that passes all of them is anything but a Refusal, so that
// what comes of one can never be a malformed reply, nor a write of anything but coils in the map.
Request decodeRequest(const std::uint8_t* pdu, std::size_t length);

} // namespace velkast::ctl::serve::modbus
