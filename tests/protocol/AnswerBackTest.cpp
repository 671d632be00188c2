#include "AnswerBack.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using velkast::protocol::decodeAnswerBack;
using velkast::protocol::hasAnswerBackTag;
using velkast::protocol::OutputStates;

namespace {

// Outputs 1 to 8 in order: '1' on, '0' off, '-' not named.
OutputStates states(std::string_view written)
{
    OutputStates result;
    for (std::size_t n = 0; n < result.size(); ++n) {
        if (written[n] != '-')
            result[n] = written[n] == '1';
    }
    return result;
}

const std::string tag = "54454C564F5251";

struct DecodeCase {
    const char* name;
    std::string line;
    std::string states; // as states() reads them
};

// A failing case is named by its name, not by a dump of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class Decoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesTheOutputStates)
{
    EXPECT_EQ(decodeAnswerBack(GetParam().line), states(GetParam().states));
}

INSTANTIATE_TEST_SUITE_P(
    AnswerBack, Decoding,
    testing::Values(
        // Not an answer-back.
        DecodeCase{"PlainOk", "OK", "--------"}, DecodeCase{"EmptyLine", "", "--------"},
        DecodeCase{"Output1On", tag + "00000001", "1-------"},
        DecodeCase{"Output1Off", tag + "00000401", "0-------"},
        DecodeCase{"Output8On", tag + "00000080", "-------1"},
        DecodeCase{"Outputs1And5", tag + "00000011", "1---1---"},
        DecodeCase{"Outputs1And4", tag + "00000009", "1--1----"},
        DecodeCase{"AllOn", tag + "000000FF", "11111111"},
        DecodeCase{"MaskZeroNamesNoOutput", tag + "00000000", "--------"},
        // The mask travels in hexadecimal, so A to F name two outputs at once.
        DecodeCase{"HexMaskOn", tag + "0000000C", "--11----"},
        DecodeCase{"HexMaskOff", tag + "0000040A", "-0-0----"},
        DecodeCase{"HexMaskLowerCase", tag + "000000a0", "-----1-1"},
        DecodeCase{"MaskNotHex", tag + "000000G1", "--------"},
        DecodeCase{"MaskWithSpace", tag + "000000 1", "--------"},
        DecodeCase{"AnyOtherStatusIsOn", tag + "00009902", "-1------"},
        // Only the whole status "04" means off, not either of its digits.
        DecodeCase{"Status14IsOn", tag + "00001402", "-1------"},
        DecodeCase{"Status40IsOn", tag + "00004002", "-1------"},
        DecodeCase{"CommasIgnored", "00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,02", "-1------"},
        DecodeCase{"TagAnywhere", "noise " + tag + "xx00000401", "0-------"},
        DecodeCase{"TagIsCaseSensitive", "54454c564f5251" + std::string{"00000001"}, "--------"},
        // Status and mask must follow the tag, not be read out of it.
        DecodeCase{"LineEndingInTheTag", tag, "--------"},
        DecodeCase{"ThreeCharactersAfterTheTag", tag + "401", "--------"},
        DecodeCase{"ExactlyFourAfterTheTag", tag + "0401", "0-------"},
        DecodeCase{"LastTagCounts", tag + "00000001" + tag + "01", "--------"}),
    [](const auto& param) { return param.param.name; });

// A line with the tag is the unit's answer even when its states cannot be decoded.
TEST(AnswerBackTag, IsFoundWithOrWithoutCommasWhateverFollows)
{
    EXPECT_TRUE(hasAnswerBackTag("00,0001,C8:54,45,4C,56,4F,52,51,00,00,04,04"));
    EXPECT_TRUE(hasAnswerBackTag("noise 00,0001,C8:54,45,4C,56,4F,52,51,00,00,ZZ"));
    EXPECT_TRUE(hasAnswerBackTag("54454C564F5251"));
    EXPECT_FALSE(hasAnswerBackTag("OK"));
    EXPECT_FALSE(hasAnswerBackTag("54,45,4C,56,4F,52"));
    EXPECT_FALSE(hasAnswerBackTag(""));
}

} // namespace
