/*
 * Pins what the parsers of output numbers, output=state pairs and COM port names accept and what
 * they refuse. Each word goes to its parser alone, and a refusal is std::nullopt, not a clamped
 * number.
 */
#include "Outputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using namespace velkast::ctl;

TEST(CtlArguments, OutputNumbers)
{
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(parseOutput(std::to_string(n)), n);
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length, so "3\0"sv arrives as two characters; a plain literal
    // would end at the NUL and pass as 3.
    for (std::string_view word :
         {""sv, "0"sv, "9"sv, "10"sv, "01"sv, "+3"sv, "-1"sv, " 3"sv, "3 "sv, "three"sv, "3.0"sv, "3\0"sv})
        EXPECT_EQ(parseOutput(word), std::nullopt) << word;
}

TEST(CtlArguments, WantedStates)
{
    // The state word matches in either case, but the output keeps its range of 1 to 8, so "9=on"
    // yields nothing.
    const struct {
        std::string_view word;
        std::optional<WantedState> wanted;
    } cases[] = {
        {"3=on", WantedState{3, true}},
        {"3=off", WantedState{3, false}},
        {"8=ON", WantedState{8, true}},
        {"1=Off", WantedState{1, false}},
        {"3=maybe", std::nullopt},
        {"3=", std::nullopt},
        {"3", std::nullopt},
        {"=on", std::nullopt},
        {"9=on", std::nullopt},
        {"0=off", std::nullopt},
        {"3=on=off", std::nullopt},
        {"3 =on", std::nullopt},
        {"3=1", std::nullopt},
        {"on=3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseWantedState(c.word), c.wanted) << c.word;
}

TEST(CtlArguments, PortNames)
{
    // Both ends of 1 to 32 are tried with their neighbours; "COM03" is refused though 3 is in
    // range.
    const struct {
        std::string_view word;
        std::optional<int> number;
    } cases[] = {
        {"COM1", 1},
        {"COM32", 32},
        {"com3", 3},
        {"Com12", 12},
        {"COM0", std::nullopt},
        {"COM33", std::nullopt},
        {"COM03", std::nullopt},
        {"COM", std::nullopt},
        {"COM3 ", std::nullopt},
        {"COM-3", std::nullopt},
        {"COM100", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
        {"COMx", std::nullopt},
        {"LPT1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseComName(c.word), c.number) << c.word;
}
