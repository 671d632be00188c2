#include "AnswerBack.h"

#include <gtest/gtest.h>

#include <string>

using velkast::protocol::decodeAnswerBack;
using velkast::protocol::hasAnswerBackTag;
using velkast::protocol::IndicatorChange;
using velkast::protocol::IndicatorChanges;

namespace {

constexpr auto U = IndicatorChange::Unchanged;
constexpr auto L = IndicatorChange::Lime;
constexpr auto W = IndicatorChange::White;

const std::string tag = "54454C564F5251";

struct DecodeCase {
    const char* name;
    std::string line;
    IndicatorChanges changes;
};

// A failing case is named by its name, not by a dump of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class Decoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesTheIndicatorChanges)
{
    EXPECT_EQ(decodeAnswerBack(GetParam().line), GetParam().changes);
}

INSTANTIATE_TEST_SUITE_P(
    AnswerBack, Decoding,
    testing::Values(
        DecodeCase{"PlainOk", "OK", {U, U, U, U, U, U, U, U}},
        DecodeCase{"EmptyLine", "", {U, U, U, U, U, U, U, U}},
        DecodeCase{"Output1On", tag + "00000001", {L, U, U, U, U, U, U, U}},
        DecodeCase{"Output1Off", tag + "00000401", {W, U, U, U, U, U, U, U}},
        DecodeCase{"Output8On", tag + "00000080", {U, U, U, U, U, U, U, L}},
        DecodeCase{"Outputs1And5", tag + "00000011", {L, U, U, U, L, U, U, U}},
        DecodeCase{"Outputs1And4", tag + "00000009", {L, U, U, L, U, U, U, U}},
        DecodeCase{"AllOn", tag + "000000FF", {L, L, L, L, L, L, L, L}},
        DecodeCase{"MaskZeroChangesNothing", tag + "00000000", {U, U, U, U, U, U, U, U}},
        // The mask travels in hexadecimal, so A to F name two outputs at once.
        DecodeCase{"HexMaskOn", tag + "0000000C", {U, U, L, L, U, U, U, U}},
        DecodeCase{"HexMaskOff", tag + "0000040A", {U, W, U, W, U, U, U, U}},
        DecodeCase{"HexMaskLowerCase", tag + "000000a0", {U, U, U, U, U, L, U, L}},
        DecodeCase{"MaskNotHex", tag + "000000G1", {U, U, U, U, U, U, U, U}},
        DecodeCase{"MaskWithSpace", tag + "000000 1", {U, U, U, U, U, U, U, U}},
        DecodeCase{"AnyOtherStatusIsLime", tag + "00009902", {U, L, U, U, U, U, U, U}},
        // Only the whole status "04" means off, not either of its digits.
        DecodeCase{"Status14IsLime", tag + "00001402", {U, L, U, U, U, U, U, U}},
        DecodeCase{"Status40IsLime", tag + "00004002", {U, L, U, U, U, U, U, U}},
        DecodeCase{"CommasIgnored", "00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,02", {U, L, U, U, U, U, U, U}},
        DecodeCase{"TagAnywhere", "noise " + tag + "xx00000401", {W, U, U, U, U, U, U, U}},
        DecodeCase{
            "TagIsCaseSensitive", "54454c564f5251" + std::string{"00000001"}, {U, U, U, U, U, U, U, U}},
        // Status and mask must follow the tag, not be read out of it.
        DecodeCase{"LineEndingInTheTag", tag, {U, U, U, U, U, U, U, U}},
        DecodeCase{"ThreeCharactersAfterTheTag", tag + "401", {U, U, U, U, U, U, U, U}},
        DecodeCase{"ExactlyFourAfterTheTag", tag + "0401", {W, U, U, U, U, U, U, U}},
        DecodeCase{"LastTagCounts", tag + "00000001" + tag + "01", {U, U, U, U, U, U, U, U}}),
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
