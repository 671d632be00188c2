#include "ModbusMap.h"
#include "ModbusFrames.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace velkast::ctl::serve::modbus {

namespace {

std::uint16_t tableSize(Table table)
{
    switch (table) {
    case Table::Coils:
        return coilCount;
    case Table::DiscreteInputs:
        return discreteInputCount;
    case Table::InputRegisters:
    case Table::HoldingRegisters:
        return registerCount;
    }
    return 0;
}

std::uint16_t bit(bool on)
{
    return on ? 1 : 0;
}

std::uint16_t registerValue(std::uint16_t address, const Snapshot& snapshot)
{
    switch (address) {
    case address::statesRegister:
    case address::knownRegister: {
        std::uint16_t bits = 0;
        for (std::size_t n = 0; n < coilCount; ++n) {
            const auto& state = snapshot.states[n];
            if (address == address::statesRegister ? state.value_or(false) : state.has_value())
                bits = static_cast<std::uint16_t>(bits | 1u << n);
        }
        return bits;
    }
    case address::answerBackAgeRegister:
        if (!snapshot.secondsSinceAnswerBack)
            return noAnswerBackYet;
        return static_cast<std::uint16_t>(
            std::min<std::uint32_t>(*snapshot.secondsSinceAnswerBack, longestAnswerBackAge));
    case address::linkRegister:
        return bit(snapshot.linkOpen);
    default:
        if (address >= address::firstCommandRegister && address < address::firstCommandRegister + coilCount)
            return snapshot.lastCommand[address - address::firstCommandRegister];
        return 0; // kept free
    }
}

// Read Device Identification's answer (Modbus Application Protocol 1.1b3, 6.21).
constexpr std::uint8_t encapsulatedInterface = 0x2B;
constexpr std::uint8_t readDeviceIdentification = 0x0E;
// Regular identification, with stream and individual access.
constexpr std::uint8_t conformityLevel = 0x82;
constexpr std::uint8_t moreFollows = 0xFF;
constexpr std::uint8_t lastPart = 0x00;
// Function code, MEI type, code, conformity level, more follows, next object id, number of objects.
constexpr std::size_t identificationHeadLength = 7;
// An object's id and length before its value.
constexpr std::size_t objectHeadLength = 2;

namespace code {
constexpr std::uint8_t basic = 1;
constexpr std::uint8_t individual = 4;
} // namespace code

constexpr std::uint8_t lastBasicObject = 2;

using Object = std::pair<std::uint8_t, const std::string*>;

// The objects the station has, in the order of their ids: the basic ones always, the regular ones
// it has a value for.
std::vector<Object> objectsOf(const Identity& identity)
{
    std::vector<Object> objects{
        {0, &identity.vendorName}, {1, &identity.productCode}, {2, &identity.majorMinorRevision}};
    if (!identity.productName.empty())
        objects.emplace_back(4, &identity.productName);
    if (!identity.userApplicationName.empty())
        objects.emplace_back(6, &identity.userApplicationName);
    return objects;
}

// At most `room` bytes of `value`, not cutting a UTF-8 character in two.
std::string_view cut(const std::string& value, std::size_t room)
{
    if (value.size() <= room)
        return value;
    while (room > 0 && (static_cast<unsigned char>(value[room]) & 0xC0) == 0x80)
        --room;
    return std::string_view(value).substr(0, room);
}

void append(std::vector<std::uint8_t>& pdu, const Object& object, std::string_view value)
{
    pdu.push_back(object.first);
    pdu.push_back(static_cast<std::uint8_t>(value.size()));
    pdu.insert(pdu.end(), value.begin(), value.end());
}

} // namespace

std::variant<std::vector<std::uint16_t>, Exception> readValues(const ReadRequest& read,
                                                               const Snapshot& snapshot)
{
    if (read.count == 0 || std::size_t{read.address} + read.count > tableSize(read.table))
        return Exception::IllegalDataAddress;
    std::vector<std::uint16_t> values;
    values.reserve(read.count);
    for (std::uint16_t address = read.address; address < read.address + read.count; ++address) {
        switch (read.table) {
        case Table::Coils: {
            // A state nobody knows is not an off: the read fails as a gateway's would.
            const auto& state = snapshot.states[address];
            if (!state)
                return Exception::GatewayTargetFailedToRespond;
            values.push_back(bit(*state));
            break;
        }
        case Table::DiscreteInputs:
            values.push_back(address == address::linkInput ? bit(snapshot.linkOpen)
                                                           : bit(snapshot.states[address].has_value()));
            break;
        case Table::InputRegisters:
        case Table::HoldingRegisters:
            values.push_back(registerValue(address, snapshot));
            break;
        }
    }
    return values;
}

std::variant<std::vector<std::uint8_t>, Exception> identification(const IdentifyRequest& request,
                                                                  const Identity& identity)
{
    if (request.code < code::basic || request.code > code::individual)
        return Exception::IllegalDataValue;
    const std::vector<Object> objects = objectsOf(identity);
    std::vector<Object> asked;
    if (request.code == code::individual) {
        const auto found = std::find_if(objects.begin(), objects.end(),
                                        [&](const Object& object) { return object.first == request.object; });
        if (found == objects.end())
            return Exception::IllegalDataAddress;
        asked.push_back(*found);
    } else {
        // No extended objects: code 3 streams the regular ones.
        for (const Object& object : objects) {
            if (request.code == code::basic && object.first > lastBasicObject)
                break;
            asked.push_back(object);
        }
        // A stream goes on from the object it names; one it does not have starts it over.
        const auto start = std::find_if(asked.begin(), asked.end(),
                                        [&](const Object& object) { return object.first == request.object; });
        if (start != asked.end())
            asked.erase(asked.begin(), start);
    }

    std::vector<std::uint8_t> pdu{
        encapsulatedInterface, readDeviceIdentification, request.code, conformityLevel, lastPart, 0, 0};
    std::uint8_t placed = 0;
    for (const Object& object : asked) {
        const std::size_t left = maxPduLength - pdu.size();
        if (objectHeadLength + object.second->size() > left && placed > 0) {
            // The rest goes in the answer to the request that names this object next.
            pdu[4] = moreFollows;
            pdu[5] = object.first;
            break;
        }
        // An object too long for a PDU of its own is cut: Modbus has no way to split one value.
        append(pdu, object, cut(*object.second, left - objectHeadLength));
        ++placed;
    }
    pdu[identificationHeadLength - 1] = placed;
    return pdu;
}

} // namespace velkast::ctl::serve::modbus
