#include "ModbusRequest.h"
#include "ModbusMap.h"

namespace velkast::ctl::serve::modbus {

namespace {

namespace function {
constexpr std::uint8_t readCoils = 0x01;
constexpr std::uint8_t readDiscreteInputs = 0x02;
constexpr std::uint8_t readHoldingRegisters = 0x03;
constexpr std::uint8_t readInputRegisters = 0x04;
constexpr std::uint8_t writeSingleCoil = 0x05;
constexpr std::uint8_t writeMultipleCoils = 0x0F;
constexpr std::uint8_t encapsulatedInterface = 0x2B;
} // namespace function

constexpr std::uint8_t readDeviceIdentification = 0x0E;

// The largest counts Modbus allows, so that an answer fits one PDU.
constexpr std::uint16_t mostBitsRead = 2000;
constexpr std::uint16_t mostRegistersRead = 125;
constexpr std::uint16_t mostCoilsWritten = 0x07B0;

constexpr std::uint16_t coilOn = 0xFF00;
constexpr std::uint16_t coilOff = 0x0000;

// Function code, address, and a count or a value.
constexpr std::size_t addressedLength = 5;
// Function code, address, count and byte count, before the values.
constexpr std::size_t writeCoilsHeadLength = 6;
// Function code, MEI type, read device id code and object id.
constexpr std::size_t identifyLength = 4;

std::uint16_t wordAt(const std::uint8_t* pdu, std::size_t at)
{
    return static_cast<std::uint16_t>(pdu[at] << 8 | pdu[at + 1]);
}

Refusal refuse(Exception exception)
{
    return Refusal{exception};
}

// Whether `count` items from `address` lie inside a table of `size` items.
bool inside(std::uint16_t address, std::size_t count, std::uint16_t size)
{
    return std::size_t{address} + count <= size;
}

Request decodeRead(Table table, std::uint16_t most, std::uint16_t size, const std::uint8_t* pdu,
                   std::size_t length)
{
    if (length != addressedLength)
        return refuse(Exception::IllegalDataValue);
    const ReadRequest read{table, wordAt(pdu, 1), wordAt(pdu, 3)};
    if (read.count < 1 || read.count > most)
        return refuse(Exception::IllegalDataValue);
    if (!inside(read.address, read.count, size))
        return refuse(Exception::IllegalDataAddress);
    return read;
}

Request decodeWriteSingleCoil(const std::uint8_t* pdu, std::size_t length)
{
    if (length != addressedLength)
        return refuse(Exception::IllegalDataValue);
    const std::uint16_t value = wordAt(pdu, 3);
    if (value != coilOn && value != coilOff)
        return refuse(Exception::IllegalDataValue);
    WriteCoilsRequest write{wordAt(pdu, 1), {value == coilOn}};
    if (!inside(write.address, 1, coilCount))
        return refuse(Exception::IllegalDataAddress);
    return write;
}

Request decodeWriteMultipleCoils(const std::uint8_t* pdu, std::size_t length)
{
    if (length < writeCoilsHeadLength)
        return refuse(Exception::IllegalDataValue);
    const std::uint16_t address = wordAt(pdu, 1);
    const std::uint16_t count = wordAt(pdu, 3);
    const std::size_t byteCount = pdu[5];
    if (count < 1 || count > mostCoilsWritten || byteCount != (count + 7u) / 8u ||
        length != writeCoilsHeadLength + byteCount)
        return refuse(Exception::IllegalDataValue);
    if (!inside(address, count, coilCount))
        return refuse(Exception::IllegalDataAddress);
    WriteCoilsRequest write{address, {}};
    write.values.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        write.values.push_back((pdu[writeCoilsHeadLength + i / 8] >> (i % 8) & 1) != 0);
    return write;
}

Request decodeEncapsulated(const std::uint8_t* pdu, std::size_t length)
{
    // Without its MEI type the request names no function; with another, it names one not served.
    if (length < 2)
        return refuse(Exception::IllegalDataValue);
    if (pdu[1] != readDeviceIdentification)
        return refuse(Exception::IllegalFunction);
    if (length != identifyLength)
        return refuse(Exception::IllegalDataValue);
    const IdentifyRequest identify{pdu[2], pdu[3]};
    if (identify.code < 1 || identify.code > 4)
        return refuse(Exception::IllegalDataValue);
    return identify;
}

} // namespace

Request decodeRequest(const std::uint8_t* pdu, std::size_t length)
{
    if (length == 0)
        return refuse(Exception::IllegalFunction);
    switch (pdu[0]) {
    case function::readCoils:
        return decodeRead(Table::Coils, mostBitsRead, coilCount, pdu, length);
    case function::readDiscreteInputs:
        return decodeRead(Table::DiscreteInputs, mostBitsRead, discreteInputCount, pdu, length);
    case function::readHoldingRegisters:
        return decodeRead(Table::HoldingRegisters, mostRegistersRead, registerCount, pdu, length);
    case function::readInputRegisters:
        return decodeRead(Table::InputRegisters, mostRegistersRead, registerCount, pdu, length);
    case function::writeSingleCoil:
        return decodeWriteSingleCoil(pdu, length);
    case function::writeMultipleCoils:
        return decodeWriteMultipleCoils(pdu, length);
    case function::encapsulatedInterface:
        return decodeEncapsulated(pdu, length);
    default:
        // Every other function: the register writes, since no register is writable, and any code with
        // the high bit set, which only an exception reply carries.
        return refuse(Exception::IllegalFunction);
    }
}

} // namespace velkast::ctl::serve::modbus
