#include "RadioModule.h"

#include "AnswerBackLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using velkast::sim::RadioModule;

const std::string ok = "OK\r\n";
const std::string ng = "NG\r\n";

// The command that toggles the outputs in `mask` (two hex digits).
std::string command(const std::string& mask)
{
    return "TXDA54454C564F5251000000" + mask;
}

// "SS,MM": the status and the mask, as the tables give them.
std::string answerBack(std::string_view statusAndMask)
{
    return velkast::test::answerBackLine(statusAndMask.substr(0, 2), statusAndMask.substr(3));
}

// One line given to the module and what it must answer.
struct Step {
    std::string line;
    std::string reply;
    std::optional<std::string> answerBack;
};

void expectSteps(RadioModule& module, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i) + ": " + steps[i].line.substr(0, 40));
        const auto response = module.onLine(steps[i].line);
        EXPECT_EQ(response.reply, steps[i].reply);
        EXPECT_EQ(response.answerBack, steps[i].answerBack);
    }
}

TEST(RadioModuleTest, AnswersEachLineOkOrNg)
{
    const std::vector<Step> steps = {
        {"TXDA01", ok, {}}, // goes out, but no unit answers it
        {"TXDA0a1B", ok, {}},
        {"TXDA" + std::string(128, 'F'), ok, {}}, // 64 bytes, the most one command carries
        {"TXDA" + std::string(130, 'F'), ng, {}},
        {"TXDA", ng, {}},
        {"TXDA123", ng, {}},
        {"TXDA0G", ng, {}},
        {"TXDA 01", ng, {}},
        {"TXDA01 ", ng, {}},
        {"txda01", ng, {}},
        {"TXDA01\r", ng, {}},
        {"hello", ng, {}},
        {"", "", {}}, // a stray line end is not answered
        // Data the remote unit does not take as its frame: a byte not zero, one byte too many, the tag.
        {"TXDA54454C564F525100010004", ok, {}},
        {"TXDA54454C564F52510000000400", ok, {}},
        {"TXDA54454C564F525000000004", ok, {}},
    };
    RadioModule module;
    expectSteps(module, steps);
    EXPECT_EQ(module.outputs(), 0);
}

TEST(RadioModuleTest, ParsesTheBytesOfACommand)
{
    EXPECT_EQ(RadioModule::parseTxda("TXDA0a1BfF"), (std::vector<std::uint8_t>{0x0A, 0x1B, 0xFF}));
    EXPECT_EQ(RadioModule::parseTxda("TXDA0"), std::nullopt);
}

TEST(RadioModuleTest, AnswerBackReportsTheToggledOutput)
{
    struct Case {
        std::string mask;
        std::string statusAndMask;
        std::uint8_t outputs;
    };
    const std::vector<Case> cases = {
        {"04", "00,04", 0x04}, // OUT3 on
        {"04", "04,04", 0x00}, // OUT3 off
        {"01", "00,01", 0x01}, {"80", "00,80", 0x81},
        {"05", "04,05", 0x84}, // OUT1 off, OUT3 on: the lowest output named gives the status
        {"04", "04,04", 0x80}, {"00", "04,00", 0x80}, // no output named
    };
    RadioModule module;
    for (const auto& c : cases) {
        SCOPED_TRACE("mask " + c.mask);
        expectSteps(module, {{command(c.mask), ok, answerBack(c.statusAndMask)}});
        EXPECT_EQ(module.outputs(), c.outputs);
    }
}

TEST(RadioModuleTest, MisbehavesAsTold)
{
    using Behaviour = RadioModule::Behaviour;
    struct Case {
        const char* name;
        Behaviour behaviour;
        std::vector<Step> steps;
        std::uint8_t outputs;
    };
    const std::vector<Case> cases = {
        {"echo",
         Behaviour{.echo = true},
         {{command("04"), command("04") + "\r\n" + ok, velkast::test::answerBackLine("00", "04")},
          {"TXDA01\r", "TXDA01\r\r\n" + ng, {}},
          {"", "", {}}}, // not answered, so not echoed either
         0x04},
        {"refuse all", Behaviour{.refuseAll = true}, {{command("04"), ng, {}}, {"TXDA01", ng, {}}}, 0x00},
        // Only well-formed commands count, transmitted to the unit or not.
        {"refuse the first two",
         Behaviour{.refuseFirst = 2},
         {{"hello", ng, {}},
          {command("04"), ng, {}},
          {"TXDA01", ng, {}},
          {command("04"), ok, velkast::test::answerBackLine("00", "04")},
          {command("01"), ok, velkast::test::answerBackLine("00", "01")}},
         0x05},
        {"refuse the first and all",
         Behaviour{.refuseAll = true, .refuseFirst = 1},
         {{command("04"), ng, {}}, {command("04"), ng, {}}},
         0x00},
        // Only commands the unit acts on count; it acts on them all the same.
        {"drop the first two",
         Behaviour{.dropFirst = 2},
         {{command("04"), ok, {}},
          {"TXDA01", ok, {}},
          {command("01"), ok, {}},
          {command("04"), ok, velkast::test::answerBackLine("04", "04")}},
         0x01},
        // A refused command is not transmitted, so it uses up no drop.
        {"echo, refuse one, drop one",
         Behaviour{.echo = true, .refuseFirst = 1, .dropFirst = 1},
         {{command("04"), command("04") + "\r\n" + ng, {}},
          {command("04"), command("04") + "\r\n" + ok, {}},
          {command("01"), command("01") + "\r\n" + ok, velkast::test::answerBackLine("00", "01")}},
         0x05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RadioModule module(c.behaviour);
        expectSteps(module, c.steps);
        EXPECT_EQ(module.outputs(), c.outputs);
    }
}

} // namespace
