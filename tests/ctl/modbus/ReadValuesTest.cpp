/*
 * Calls readValues with hand-built read requests, bypassing decodeRequest, and compares the values
 * or the exception with what a fixed Snapshot should give. The table covers the layout of the map;
 * the tests after it change one field of the snapshot each, the link state and the answer-back
 * age.
 */
#include "ModbusMap.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace velkast::ctl::serve::modbus;

namespace {

using Values = std::vector<std::uint16_t>;
using Answer = std::variant<Values, Exception>;

// Outputs 1 and 4 on, 3 unknown, the rest off; output 2's last command failed with exit status 69.
Snapshot snapshot()
{
    Snapshot s;
    s.states = {true, false, std::nullopt, true, false, false, false, false};
    s.linkOpen = true;
    s.secondsSinceAnswerBack = 42;
    s.lastCommand = {commandStatus::confirmed, 69, commandStatus::onItsWay, 0, 0, 0, 0,
                     commandStatus::confirmed};
    return s;
}

struct ReadCase {
    const char* name;
    ReadRequest read;
    Answer answer;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

// Output 1 is the lowest bit. Register 0 has the outputs that are on, 1 and 4; register 1 those
// whose state is known, all but 3. Then come the age, the link and six zeros, and from register 10
// one last-command value for each output, where a failure shows as its exit status, 69.
const Values registers{0b0000'1001, 0b1111'1011, 42, 1, 0, 0, 0, 0, 0, 0, 2, 69, 1, 0, 0, 0, 0, 2};

class Read : public testing::TestWithParam<ReadCase> {};

TEST_P(Read, AnswersFromTheSnapshot)
{
    EXPECT_EQ(readValues(GetParam().read, snapshot()), GetParam().answer);
}

// A coil can't say "unknown", so one unknown output fails the whole read, while ranges beside it
// are answered. The discrete inputs can: inputs 0 to 7 tell whether each output is known, input 8
// whether the link is open.
INSTANTIATE_TEST_SUITE_P(
    Map, Read,
    testing::Values(
        ReadCase{"the known coils before", {Table::Coils, 0, 2}, Values{1, 0}},
        ReadCase{"the known coils after", {Table::Coils, 3, 5}, Values{1, 0, 0, 0, 0}},
        ReadCase{"the unknown coil alone", {Table::Coils, 2, 1}, Exception::GatewayTargetFailedToRespond},
        ReadCase{"every coil", {Table::Coils, 0, 8}, Exception::GatewayTargetFailedToRespond},
        ReadCase{"every input", {Table::DiscreteInputs, 0, 9}, Values{1, 1, 0, 1, 1, 1, 1, 1, 1}},
        ReadCase{"every input register", {Table::InputRegisters, 0, 18}, registers},
        ReadCase{"every holding register", {Table::HoldingRegisters, 0, 18}, registers},
        ReadCase{"the last commands", {Table::HoldingRegisters, 10, 8}, Values{2, 69, 1, 0, 0, 0, 0, 2}},
        ReadCase{"outside the map", {Table::Coils, 7, 2}, Exception::IllegalDataAddress}));

TEST(Read, GivesTheLinkClosed)
{
    Snapshot s = snapshot();
    s.linkOpen = false;
    EXPECT_EQ(readValues({Table::DiscreteInputs, 8, 1}, s), Answer(Values{0}));
    EXPECT_EQ(readValues({Table::InputRegisters, 3, 1}, s), Answer(Values{0}));
}

// The age register holds 65535 for "never": a longer age stops one short of it.
TEST(Read, SaturatesTheAnswerBackAge)
{
    // Plain truncation to 16 bits would turn 65536 into 0, and the largest age into the value for
    // "never".
    const std::pair<std::optional<std::uint32_t>, std::uint16_t> ages[] = {
        {std::nullopt, 65535},
        {0, 0},
        {65533, 65533},
        {65534, 65534},
        {65535, 65534},
        {65536, 65534},
        {std::numeric_limits<std::uint32_t>::max(), 65534}};
    for (const auto& [seconds, value] : ages) {
        Snapshot s = snapshot();
        s.secondsSinceAnswerBack = seconds;
        EXPECT_EQ(readValues({Table::InputRegisters, address::answerBackAgeRegister, 1}, s),
                  Answer(Values{value}))
            << seconds.value_or(0);
    }
}

} // namespace
