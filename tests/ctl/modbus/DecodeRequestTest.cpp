/*
 * Feeds request PDUs, without a frame header, to decodeRequest and compares the whole result with
 * an expected Request: a decoded read, write or identification, or a Refusal holding an exception.
 * The rows of DecodeCase all run through one parameterized test, while the 1968-coil limit has its
 * own test because its PDUs are built at run time. Rows sit on both sides of a limit to keep two
 * refusals apart: IllegalDataValue for a count, length or value wrong in itself,
 * IllegalDataAddress for a well-formed range that leaves the 8 coils, 9 discrete inputs or 18
 * registers.
 */
#include "ModbusRequest.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velkast::ctl::serve::modbus;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct DecodeCase {
    const char* name;
    Bytes pdu;
    Request request;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it a failing row is reported as a dump of the struct's bytes instead of its
// name.
void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

Request refused(Exception exception)
{
    return Refusal{exception};
}

// These are of type Request, not Refusal, so that a row can hold either a refusal or a decoded
// request in the same field. They stand above the rows because objects of one file are initialized
// in the order of their definition.
const Request illegalFunction = refused(Exception::IllegalFunction);
const Request illegalValue = refused(Exception::IllegalDataValue);
const Request illegalAddress = refused(Exception::IllegalDataAddress);

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, AnswersAsModbusOrders)
{
    const DecodeCase& c = GetParam();
    // The size travels apart from the pointer, and the empty PDU passes size 0 with a data() that
    // may be null, so the decoder has to test the size before it reads the function code. Equality
    // covers both the kind of request and its fields.
    EXPECT_EQ(decodeRequest(c.pdu.data(), c.pdu.size()), c.request);
}

// A read is five bytes: function, then address and count, each high byte first. 0x07D0 is 2000, a
// count allowed for bits though the map is smaller, so it fails on the address; 0x07D1 fails on
// the value. For registers the same step lies between 125 and 126. The range check is on address
// plus count: 17 + 1 reaches 18 and passes, 17 + 2 does not. For 0xFFFF + 2 a 16-bit sum would be
// 1 and look inside the map.
INSTANTIATE_TEST_SUITE_P(
    Reads, Decode,
    testing::Values(
        DecodeCase{"every coil", {0x01, 0x00, 0x00, 0x00, 0x08}, ReadRequest{Table::Coils, 0, 8}},
        DecodeCase{"the last coil", {0x01, 0x00, 0x07, 0x00, 0x01}, ReadRequest{Table::Coils, 7, 1}},
        DecodeCase{"a coil past the last", {0x01, 0x00, 0x08, 0x00, 0x01}, illegalAddress},
        DecodeCase{"nine coils", {0x01, 0x00, 0x00, 0x00, 0x09}, illegalAddress},
        DecodeCase{"no coil", {0x01, 0x00, 0x00, 0x00, 0x00}, illegalValue},
        DecodeCase{"2000 coils", {0x01, 0x00, 0x00, 0x07, 0xD0}, illegalAddress},
        DecodeCase{"2001 coils", {0x01, 0x00, 0x00, 0x07, 0xD1}, illegalValue},
        // An address and count whose sum wraps in 16 bits.
        DecodeCase{"coils from 0xFFFF", {0x01, 0xFF, 0xFF, 0x00, 0x02}, illegalAddress},
        DecodeCase{
            "the link input", {0x02, 0x00, 0x08, 0x00, 0x01}, ReadRequest{Table::DiscreteInputs, 8, 1}},
        DecodeCase{"every input", {0x02, 0x00, 0x00, 0x00, 0x09}, ReadRequest{Table::DiscreteInputs, 0, 9}},
        DecodeCase{"an input past the last", {0x02, 0x00, 0x09, 0x00, 0x01}, illegalAddress},
        DecodeCase{"2001 inputs", {0x02, 0x00, 0x00, 0x07, 0xD1}, illegalValue},
        DecodeCase{"every holding register",
                   {0x03, 0x00, 0x00, 0x00, 0x12},
                   ReadRequest{Table::HoldingRegisters, 0, 18}},
        DecodeCase{"the last input register",
                   {0x04, 0x00, 0x11, 0x00, 0x01},
                   ReadRequest{Table::InputRegisters, 17, 1}},
        DecodeCase{"a register past the last", {0x04, 0x00, 0x11, 0x00, 0x02}, illegalAddress},
        DecodeCase{"125 registers", {0x03, 0x00, 0x00, 0x00, 0x7D}, illegalAddress},
        DecodeCase{"126 registers", {0x03, 0x00, 0x00, 0x00, 0x7E}, illegalValue},
        DecodeCase{"no register", {0x04, 0x00, 0x00, 0x00, 0x00}, illegalValue},
        DecodeCase{"a read a byte short", {0x03, 0x00, 0x00, 0x00}, illegalValue},
        DecodeCase{"a read a byte long", {0x01, 0x00, 0x00, 0x00, 0x01, 0x00}, illegalValue},
        DecodeCase{"a function code alone", {0x02}, illegalValue}));

// Case names count coils from 1, the wire from 0: "coil 4" is address 3. Function 0x05 takes
// 0xFF00 for on and 0x0000 for off, nothing else. For 0x0F the byte count must be the coil count
// divided by 8, rounded up, and must also match the bytes that follow: 3 coils need 1 byte, 9 need
// 2. The value 0x05 from address 5 is binary 101, so coils 5 and 7 go on and 6 off, ending exactly
// at the last coil.
INSTANTIATE_TEST_SUITE_P(
    Writes, Decode,
    testing::Values(
        DecodeCase{"coil 4 on", {0x05, 0x00, 0x03, 0xFF, 0x00}, WriteCoilsRequest{3, {true}}},
        DecodeCase{"coil 8 off", {0x05, 0x00, 0x07, 0x00, 0x00}, WriteCoilsRequest{7, {false}}},
        DecodeCase{"a coil past the last", {0x05, 0x00, 0x08, 0xFF, 0x00}, illegalAddress},
        DecodeCase{"a value neither on nor off", {0x05, 0x00, 0x00, 0x00, 0x01}, illegalValue},
        DecodeCase{"a bad value past the last", {0x05, 0x00, 0x08, 0x12, 0x34}, illegalValue},
        DecodeCase{"one coil a byte short", {0x05, 0x00, 0x00, 0xFF}, illegalValue},
        // The bits go from the lowest up.
        DecodeCase{"every coil",
                   {0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0xA5},
                   WriteCoilsRequest{0, {true, false, true, false, false, true, false, true}}},
        DecodeCase{"three coils from 6",
                   {0x0F, 0x00, 0x05, 0x00, 0x03, 0x01, 0x05},
                   WriteCoilsRequest{5, {true, false, true}}},
        DecodeCase{"two from the last", {0x0F, 0x00, 0x07, 0x00, 0x02, 0x01, 0x03}, illegalAddress},
        DecodeCase{"nine coils", {0x0F, 0x00, 0x00, 0x00, 0x09, 0x02, 0xFF, 0x01}, illegalAddress},
        DecodeCase{"no coil", {0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}, illegalValue},
        DecodeCase{
            "byte count above the coils'", {0x0F, 0x00, 0x00, 0x00, 0x03, 0x02, 0x05, 0x00}, illegalValue},
        DecodeCase{"byte count below the coils'", {0x0F, 0x00, 0x00, 0x00, 0x09, 0x01, 0xFF}, illegalValue},
        DecodeCase{"a value byte missing", {0x0F, 0x00, 0x00, 0x00, 0x08, 0x01}, illegalValue},
        DecodeCase{"a byte after the values", {0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0xFF, 0x00}, illegalValue},
        DecodeCase{"no byte count", {0x0F, 0x00, 0x00, 0x00, 0x08}, illegalValue}));

// 1968 coils fill 246 value bytes: the most Modbus allows, and still outside the map.
TEST(Decode, WritesAtMost1968Coils)
{
    // 0x07B0 is 1968. The byte count agrees with it and with the bytes appended below, so only the
    // address check is left to refuse this PDU.
    Bytes most{0x0F, 0x00, 0x00, 0x07, 0xB0, 246};
    most.resize(most.size() + 246, 0xFF);
    EXPECT_EQ(decodeRequest(most.data(), most.size()), illegalAddress);
    // 1969 coils round up to 247 value bytes, again consistent, and the PDU of 6 + 247 = 253 bytes
    // still fits maxPduLength. The refusal can therefore come only from the limit on the count,
    // not from a length check.
    Bytes tooMany{0x0F, 0x00, 0x00, 0x07, 0xB1, 247};
    tooMany.resize(tooMany.size() + 247, 0xFF);
    EXPECT_EQ(decodeRequest(tooMany.data(), tooMany.size()), illegalValue);
}

// The MEI type, the second byte, is judged before the length: 0x0F with nothing after it is an
// illegal function, while a missing MEI type or a wrong length under 0x0E is an illegal value.
// Codes 1 to 4 pass.
INSTANTIATE_TEST_SUITE_P(
    Identification, Decode,
    testing::Values(DecodeCase{"basic", {0x2B, 0x0E, 0x01, 0x00}, IdentifyRequest{1, 0}},
                    DecodeCase{"one object", {0x2B, 0x0E, 0x04, 0x06}, IdentifyRequest{4, 6}},
                    DecodeCase{"code 0", {0x2B, 0x0E, 0x00, 0x00}, illegalValue},
                    DecodeCase{"code 5", {0x2B, 0x0E, 0x05, 0x00}, illegalValue},
                    DecodeCase{"no object id", {0x2B, 0x0E, 0x01}, illegalValue},
                    DecodeCase{"a byte after the object id", {0x2B, 0x0E, 0x01, 0x00, 0x00}, illegalValue},
                    DecodeCase{"no MEI type", {0x2B}, illegalValue},
                    DecodeCase{"CANopen", {0x2B, 0x0D, 0x00, 0x00}, illegalFunction},
                    DecodeCase{"another MEI type at any length", {0x2B, 0x0F}, illegalFunction}));

// The function is judged first, whatever follows it; then the counts and values; the addresses last.
INSTANTIATE_TEST_SUITE_P(
    Order, Decode,
    testing::Values(
        DecodeCase{"write one register", {0x06, 0x00, 0x00, 0x00, 0x01}, illegalFunction},
        DecodeCase{"write registers", {0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01}, illegalFunction},
        DecodeCase{"an unknown function of any length", {0x64, 0x00}, illegalFunction},
        DecodeCase{"function code 0", {0x00, 0x00, 0x00, 0x00, 0x01}, illegalFunction},
        DecodeCase{"an exception's function code", {0x81, 0x00, 0x00, 0x00, 0x01}, illegalFunction},
        DecodeCase{"an empty PDU", {}, illegalFunction},
        DecodeCase{"no coil, far outside", {0x01, 0x10, 0x00, 0x00, 0x00}, illegalValue},
        DecodeCase{"a byte short, far outside", {0x03, 0x10, 0x00, 0x00}, illegalValue},
        DecodeCase{"a byte count mismatch, far outside",
                   {0x0F, 0x10, 0x00, 0x00, 0x08, 0x02, 0xFF, 0x00},
                   illegalValue}));

} // namespace
