// Any byte stream, cut into pushes as its first byte says, through frame assembly, request decoding
// and the answers: no crash, no sanitizer report, no partial frame beyond the longest, every frame as
// long as its header says, every request that is not refused inside the map, every read answered with
// as many values as it asks (or, for coils, the unknown output's exception), and every identification
// within a PDU.
#include "ModbusFrames.h"
#include "ModbusMap.h"
#include "ModbusRequest.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace velkast::ctl::serve::modbus;

void check(bool holds)
{
    if (!holds)
        std::abort();
}

std::uint16_t sizeOf(Table table)
{
    switch (table) {
    case Table::Coils:
        return coilCount;
    case Table::DiscreteInputs:
        return discreteInputCount;
    default:
        return registerCount;
    }
}

// A station with output 3 unknown, and one whose names are long enough to need a second answer and a cut.
Snapshot snapshot()
{
    Snapshot s;
    s.states = {true, false, std::nullopt, true, false, true, false, true};
    s.linkOpen = true;
    s.secondsSinceAnswerBack = 100000;
    return s;
}

const Identity shortNames{"Velkast", "velkast-ctl", "1.0", "Velkast serve", "Hall"};
const Identity longNames{std::string(120, 'v'), "velkast-ctl", "1.0", std::string(150, 'p'),
                         std::string(260, 'u')};

void answer(const Frame& frame)
{
    check(frame.bytes.size() >= headerLength + 1 && frame.bytes.size() <= maxFrameLength);
    check(frame.bytes.size() == 6u + static_cast<std::size_t>(frame.bytes[4] << 8 | frame.bytes[5]));
    const Request request = decodeRequest(frame.pdu(), frame.pduLength());
    if (const auto* read = std::get_if<ReadRequest>(&request)) {
        check(read->count >= 1 && read->address + read->count <= sizeOf(read->table));
        const auto values = readValues(*read, snapshot());
        if (const auto* got = std::get_if<std::vector<std::uint16_t>>(&values))
            check(got->size() == read->count);
        else
            check(read->table == Table::Coils &&
                  std::get<Exception>(values) == Exception::GatewayTargetFailedToRespond);
    } else if (const auto* write = std::get_if<WriteCoilsRequest>(&request)) {
        check(!write->values.empty() && write->address + write->values.size() <= coilCount);
    } else if (const auto* identify = std::get_if<IdentifyRequest>(&request)) {
        check(identify->code >= 1 && identify->code <= 4);
        for (const Identity* identity : {&shortNames, &longNames}) {
            const auto pdu = identification(*identify, *identity);
            if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&pdu))
                check(bytes->size() >= 7 && bytes->size() <= maxPduLength && (*bytes)[0] == 0x2B);
            else
                check(identify->code == 4 && std::get<Exception>(pdu) == Exception::IllegalDataAddress);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 16 + 1;
    FrameAssembler assembler;
    std::vector<Frame> frames;
    for (std::size_t at = 1; at < size; at += chunk) {
        frames.clear();
        const auto fault = assembler.push(data + at, std::min(chunk, size - at), frames);
        check(assembler.partialLength() <= maxFrameLength);
        for (const Frame& frame : frames)
            answer(frame);
        if (fault)
            check(!assembler.partial());
    }
    return 0;
}
