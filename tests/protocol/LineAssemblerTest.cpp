#include "LineAssembler.h"
#include "AnswerBackLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velkast::protocol::Line;
using velkast::protocol::LineAssembler;
using velkast::protocol::LineEnd;
using velkast::protocol::maxLineLength;

namespace velkast::protocol {
void PrintTo(const Line& line, std::ostream* out)
{
    *out << (line.rest ? "rest-" : "") << (line.end == LineEnd::Lf ? "lf" : "cut") << '(' << line.text.size()
         << " chars \"" << line.text.substr(0, 40) << "\")";
}
} // namespace velkast::protocol

namespace {

Line lf(std::string text)
{
    return Line{std::move(text), LineEnd::Lf};
}

Line cut(std::string text)
{
    return Line{std::move(text), LineEnd::Bound};
}

// What follows a cut, or a dropped beginning, up to the line end: the rest of a longer line.
Line rest(Line line)
{
    line.rest = true;
    return line;
}

// Feeds each chunk as one notification and collects the completed lines.
std::vector<Line> assemble(LineAssembler& assembler, const std::vector<std::string>& chunks)
{
    std::vector<Line> lines;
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
    std::vector<Line> lines;
    std::string partial;
};

// A failing case is named by its name, not by a dump of its bytes.
void PrintTo(const AssemblyCase& c, std::ostream* out)
{
    *out << c.name;
}

class Assembly : public testing::TestWithParam<AssemblyCase> {};

TEST_P(Assembly, GivesTheLinesAndKeepsThePartial)
{
    LineAssembler assembler;
    EXPECT_EQ(assemble(assembler, GetParam().chunks), GetParam().lines);
    EXPECT_EQ(assembler.partial(), GetParam().partial);
}

const std::string full(maxLineLength, 'A');
const std::string oneShort(maxLineLength - 1, 'B');
// "Output 1 off", placed so that the bound falls right after its status: what is left of it would name
// output 3.
const std::string offAnswerBack = velkast::test::answerBackText("04", "01");
const std::string offCutBeforeMask = offAnswerBack.substr(0, offAnswerBack.size() - 3);

INSTANTIATE_TEST_SUITE_P(
    Lines, Assembly,
    testing::Values(
        AssemblyCase{"CrLf", {"OK\r\n"}, {lf("OK")}, ""}, AssemblyCase{"BareLf", {"OK\n"}, {lf("OK")}, ""},
        AssemblyCase{"EmptyLine", {"\r\n"}, {lf("")}, ""},
        AssemblyCase{"TwoLinesInOneNotification", {"OK\r\nNG\r\n"}, {lf("OK"), lf("NG")}, ""},
        AssemblyCase{
            "SplitOverNotifications", {"0", "0,00", "01,C8:", "54\r", "\n"}, {lf("00,0001,C8:54")}, ""},
        AssemblyCase{"RestStartsTheNextLine", {"OK\r\nN", "G"}, {lf("OK")}, "NG"},
        AssemblyCase{"NoLineEndYet", {"OK\r"}, {}, "OK\r"},
        AssemblyCase{"ControlsAndSpacesTrimmed", {" \t\x01OK \x1f\r\n"}, {lf("OK")}, ""},
        AssemblyCase{"InnerSpacesKept", {"A B\tC\r\n"}, {lf("A B\tC")}, ""},
        AssemblyCase{"CommasKept", {"00,0001,C8:54,45\r\n"}, {lf("00,0001,C8:54,45")}, ""},
        AssemblyCase{"DelKeptAsOrdinaryCharacter", {"\x7fOK\x7f\n"}, {lf("\x7fOK\x7f")}, ""},
        AssemblyCase{"HighBytesKept", {"\xff\xe9\xa0\r\n"}, {lf("\xff\xe9\xa0")}, ""},
        AssemblyCase{"NulInsideKept", {std::string{"A\0B\n", 4}}, {lf(std::string{"A\0B", 3})}, ""}),
    [](const auto& param) { return param.param.name; });

// At the bound a line is cut without losing bytes; the line end that follows the cut belongs to the
// cut line, and only LF-ended lines are marked as sent whole.
INSTANTIATE_TEST_SUITE_P(
    Bound, Assembly,
    testing::Values(
        AssemblyCase{"LongRunCutIntoPieces",
                     {full + full + "0123456789\r\n"},
                     {cut(full), rest(cut(full)), rest(lf("0123456789"))},
                     ""},
        AssemblyCase{"LfRightAtTheBoundEndsTheLine", {oneShort + "\n"}, {lf(oneShort)}, ""},
        AssemblyCase{"CrLfAfterOneShortAddsNoLine", {oneShort + "\r\n"}, {cut(oneShort)}, ""},
        AssemblyCase{"CrLfAfterTheCutAddsNoLine", {full + "\r\n"}, {cut(full)}, ""},
        AssemblyCase{"LfAfterTheCutAddsNoLine", {full + "\n"}, {cut(full)}, ""},
        AssemblyCase{"CutLineEndSplitOverNotifications", {full, "\r", "\n"}, {cut(full)}, ""},
        AssemblyCase{"OnlyTheFirstLineEndIsTheCutLines", {full + "\r\n\r\n"}, {cut(full), lf("")}, ""},
        AssemblyCase{"TextAfterTheCutIsALine", {full + "OK\r\n"}, {cut(full), rest(lf("OK"))}, ""},
        AssemblyCase{"CutAnswerBackIsNoAnswerBack",
                     {std::string(maxLineLength - offCutBeforeMask.size(), ' ') + offAnswerBack + "\r\n"},
                     {cut(offCutBeforeMask), rest(lf(",01"))},
                     ""}),
    [](const auto& param) { return param.param.name; });

TEST(LineAssembler, ClearDropsThePartialLineAndTheCut)
{
    LineAssembler assembler;
    assemble(assembler, {"00,0001,C8"});
    assembler.clear();
    EXPECT_EQ(assemble(assembler, {":54\r\nOK\r\n"}), (std::vector<Line>{rest(lf(":54")), lf("OK")}));

    assemble(assembler, {full});
    assembler.clear(); // a command went out: what follows is a line of its own
    EXPECT_EQ(assemble(assembler, {"\r\n"}), std::vector<Line>{rest(lf(""))});

    assembler.clear(); // nothing partial: nothing dropped
    EXPECT_EQ(assemble(assembler, {"OK\n"}), std::vector<Line>{lf("OK")});
}

} // namespace
