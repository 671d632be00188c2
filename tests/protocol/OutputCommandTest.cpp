/*
 * Checks the command text for outputs 1 to 8 byte for byte, with the line and the echo built from
 * it, the refusal of numbers outside that range, and the reading of an output number from a
 * caption.
 */
#include "OutputCommand.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace velkast::protocol;

namespace {

struct CommandCase {
    int output;
    std::string line;
};

void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << "OUT" << c.output;
}

class Commands : public testing::TestWithParam<CommandCase> {};

TEST_P(Commands, AreByteExact)
{
    const auto& [output, expected] = GetParam();
    const std::string text = commandText(output);
    EXPECT_EQ(commandLine(text), expected);
    // 26 is the length of the command text without its CR LF, so the echo is a '>' and the bare
    // text.
    EXPECT_EQ(echoLine(text), std::string{">"}.append(expected, 0, 26));
}

// The last two hex digits are one bit shifted by the output number less one: output 5 gives 1 <<
// 4, which is 10.
INSTANTIATE_TEST_SUITE_P(OutputsOneToEight, Commands,
                         testing::Values(CommandCase{1, "TXDA54454C564F525100000001\r\n"},
                                         CommandCase{2, "TXDA54454C564F525100000002\r\n"},
                                         CommandCase{3, "TXDA54454C564F525100000004\r\n"},
                                         CommandCase{4, "TXDA54454C564F525100000008\r\n"},
                                         CommandCase{5, "TXDA54454C564F525100000010\r\n"},
                                         CommandCase{6, "TXDA54454C564F525100000020\r\n"},
                                         CommandCase{7, "TXDA54454C564F525100000040\r\n"},
                                         CommandCase{8, "TXDA54454C564F525100000080\r\n"}));

TEST(Commands, OutsideOneToEightAreRefused)
{
    EXPECT_THROW(commandText(0), std::out_of_range);
    EXPECT_THROW(commandText(9), std::out_of_range);
}

// A caption that gives no output yields 0, a number for which commandText throws.
TEST(Captions, GiveTheOutputFromTheirLastDigit)
{
    EXPECT_EQ(outputFromCaption("OUT1"), 1);
    EXPECT_EQ(outputFromCaption("OUT8"), 8);
    EXPECT_EQ(outputFromCaption("OUT0"), 0);
    EXPECT_EQ(outputFromCaption("OUT"), 0);
    EXPECT_EQ(outputFromCaption("&OUT3"), 3);
    EXPECT_EQ(outputFromCaption(""), 0);
}

} // namespace
