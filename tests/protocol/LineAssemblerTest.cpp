#include "LineAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velkast::protocol::LineAssembler;
using velkast::protocol::maxLineLength;

namespace {

// Feeds each chunk as one notification and collects the completed lines.
std::vector<std::string> assemble(LineAssembler& assembler, const std::vector<std::string>& chunks)
{
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) {
        for (char byte : chunk) {
            if (auto line = assembler.push(byte))
                lines.push_back(std::move(*line));
        }
    }
    return lines;
}

struct AssemblyCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string partial;
};

class Assembly : public testing::TestWithParam<AssemblyCase> {};

TEST_P(Assembly, GivesTheLinesAndKeepsThePartial)
{
    LineAssembler assembler;
    EXPECT_EQ(assemble(assembler, GetParam().chunks), GetParam().lines);
    EXPECT_EQ(assembler.partial(), GetParam().partial);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Assembly,
    testing::Values(
        AssemblyCase{"CrLf", {"OK\r\n"}, {"OK"}, ""}, AssemblyCase{"BareLf", {"OK\n"}, {"OK"}, ""},
        AssemblyCase{"EmptyLine", {"\r\n"}, {""}, ""},
        AssemblyCase{"TwoLinesInOneNotification", {"OK\r\nNG\r\n"}, {"OK", "NG"}, ""},
        AssemblyCase{"SplitOverNotifications", {"0", "0,00", "01,C8:", "54\r", "\n"}, {"00,0001,C8:54"}, ""},
        AssemblyCase{"RestStartsTheNextLine", {"OK\r\nN", "G"}, {"OK"}, "NG"},
        AssemblyCase{"NoLineEndYet", {"OK\r"}, {}, "OK\r"},
        AssemblyCase{"ControlsAndSpacesTrimmed", {" \t\x01OK \x1f\r\n"}, {"OK"}, ""},
        AssemblyCase{"InnerSpacesKept", {"A B\tC\r\n"}, {"A B\tC"}, ""},
        AssemblyCase{"CommasKept", {"00,0001,C8:54,45\r\n"}, {"00,0001,C8:54,45"}, ""},
        AssemblyCase{"DelKeptAsOrdinaryCharacter", {"\x7fOK\x7f\n"}, {"\x7fOK\x7f"}, ""},
        AssemblyCase{"HighBytesKept", {"\xff\xe9\xa0\r\n"}, {"\xff\xe9\xa0"}, ""},
        AssemblyCase{"NulInsideKept", {std::string{"A\0B\n", 4}}, {std::string{"A\0B", 3}}, ""}),
    [](const auto& param) { return param.param.name; });

TEST(LineAssembler, ClearDropsThePartialLine)
{
    LineAssembler assembler;
    assemble(assembler, {"00,0001,C8"});
    assembler.clear();
    EXPECT_EQ(assemble(assembler, {":54\r\n"}), std::vector<std::string>{":54"});
}

TEST(LineAssembler, OverlongLineIsCompletedAtTheBoundWithoutLosingBytes)
{
    LineAssembler assembler;
    const std::string longRun(maxLineLength * 2 + 10, 'A');
    const auto lines = assemble(assembler, {longRun, "\r\n"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(maxLineLength, 'A'));
    EXPECT_EQ(lines[1], std::string(maxLineLength, 'A'));
    EXPECT_EQ(lines[2], std::string(10, 'A'));
}

TEST(LineAssembler, LineEndingExactlyAtTheBoundIsOneLine)
{
    LineAssembler assembler;
    const std::string text(maxLineLength - 1, 'B');
    EXPECT_EQ(assemble(assembler, {text + "\n"}), std::vector<std::string>{text});
    EXPECT_TRUE(assembler.partial().empty());
}

} // namespace
