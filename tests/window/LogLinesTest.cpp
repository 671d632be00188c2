// The log's lines on their own (LogLines, no widget): what each append, emptying and bound leaves,
// as a table. Received text takes the window's own path: bytes into lines, one append for the lines
// of a notification.
#include "LogLines.h"
#include "Bounds.h"
#include "Receiver.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace velkast::test {
namespace {

using protocol::maxLineLength;
using protocol::maxLogCharacters;
using protocol::maxLogLines;

using Step = std::function<void(LogLines&)>;

struct LogLinesCase {
    std::string name;
    std::vector<Step> steps;
    QStringList lines;   // what the log holds afterwards, oldest first
    qint64 firstLine{0}; // the number of the oldest of them
};

void PrintTo(const LogLinesCase& c, std::ostream* out)
{
    *out << c.name;
}

Step append(const QString& lines)
{
    return [lines](LogLines& log) { log.append(lines); };
}

// Bytes as one notification brings them, logged as the window logs them.
Step received(const std::string& bytes)
{
    return [bytes](LogLines& log) {
        receive::Receiver receiver;
        receive::LogBatch batch;
        std::size_t next = 0;
        receiver.take(
            bytes.size(), [&] { return bytes[next++]; },
            [&](const protocol::Line& line) { batch.add(line); });
        if (batch.any)
            log.append(batch.text);
    };
}

// Select All and Delete, as a person empties the log.
Step emptied()
{
    return [](LogLines& log) { log.remove(log.start(), log.end()); };
}

Step cleared()
{
    return [](LogLines& log) { log.clear(); };
}

QStringList numbered(int from, int to)
{
    QStringList lines;
    for (int n = from; n <= to; ++n)
        lines << QString::number(n);
    return lines;
}

// Lines at the line bound, each told apart by its first characters.
QStringList longLines(int from, int to)
{
    QStringList lines;
    for (int n = from; n <= to; ++n)
        lines << QString::number(n).leftJustified(qsizetype(maxLineLength), QLatin1Char('x'));
    return lines;
}

QString joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

// As many lines at the line bound as the character bound holds, each with its line end.
const int longLinesHeld = int(maxLogCharacters / (maxLineLength + 1));

std::vector<LogLinesCase> cases()
{
    const QString cr(QChar(0x240D));
    const int lineBound = int(maxLogLines);
    return {
        {"IntoTheEmptyLogAndAfterItsLastLine",
         {append("COMPORT OPEN OK"), append("a\nb")},
         {"COMPORT OPEN OK", "a", "b"}},
        {"AnEmptyLineFirst", {append(""), append("OK")}, {"", "OK"}},
        {"EmptyLinesFirstInOneAppend", {append("\n\nOK")}, {"", "", "OK"}},
        {"AnEmptyLineReceivedFirst", {received("\r\n"), received("OK\r\n")}, {"", "OK"}},
        {"AnEmptyLineAfterSelectAllAndDelete",
         {append("COMPORT OPEN OK\nOK"), emptied(), received("\r\nOK\r\n")},
         {"", "OK"}},
        {"AnEmptyLineAfterTheLogWasCleared",
         {append("COMPORT OPEN OK"), cleared(), append(""), append("OK")},
         {"", "OK"},
         1},
        {"AnEmptyLineAfterOthers", {append("OK"), received("\r\n\r\n"), append("NG")}, {"OK", "", "", "NG"}},
        {"ACrStaysInsideItsLineAsItsSymbol",
         {received("left\rright\r\n")},
         {QStringLiteral("left") + cr + QStringLiteral("right")}},
        {"TheLineBoundKeepsTheNewest",
         {append(joined(numbered(1, lineBound))), append("newest")},
         numbered(2, lineBound) << "newest",
         1},
        {"TheCharacterBoundKeepsTheNewest",
         {append(joined(longLines(1, longLinesHeld))),
          append(joined(longLines(longLinesHeld + 1, longLinesHeld + 2)))},
         longLines(3, longLinesHeld + 2),
         2},
    };
}

class LogLinesTable : public ::testing::TestWithParam<LogLinesCase> {};

// Each row wraps after 40 columns.
std::vector<qsizetype> wrapAt40(const QString& text)
{
    std::vector<qsizetype> breaks;
    for (qsizetype column = 40; column < text.size(); column += 40)
        breaks.push_back(column);
    return breaks;
}

TEST_P(LogLinesTable, HoldsItsLinesWithinTheBounds)
{
    LogLines log(wrapAt40);
    for (const Step& step : GetParam().steps)
        step(log);

    // As text, so that a failure shows the lines.
    std::vector<std::string> held;
    for (qint64 line = log.firstLine(); line <= log.lastLine(); ++line)
        held.push_back(log.text(line).toStdString());
    std::vector<std::string> expected;
    for (const QString& line : GetParam().lines)
        expected.push_back(line.toStdString());
    EXPECT_EQ(held, expected);
    EXPECT_EQ(log.firstLine(), GetParam().firstLine);

    // What the bounds and the view count: every line with its line end, and rows that run on.
    qsizetype characters = 0;
    for (qint64 line = log.firstLine(); line <= log.lastLine(); ++line) {
        characters += log.text(line).size() + 1;
        EXPECT_EQ(log.rowsOf(line), int(wrapAt40(log.text(line)).size()) + 1);
        if (line > log.firstLine()) {
            ASSERT_EQ(log.firstRowOf(line), log.firstRowOf(line - 1) + log.rowsOf(line - 1)) << line;
        }
    }
    EXPECT_EQ(log.characterCount(), characters);
    EXPECT_LE(log.characterCount(), qsizetype(maxLogCharacters));
    EXPECT_EQ(log.endRow(), log.firstRowOf(log.lastLine()) + log.rowsOf(log.lastLine()));
}

std::string caseName(const ::testing::TestParamInfo<LogLinesCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Log, LogLinesTable, ::testing::ValuesIn(cases()), caseName);

} // namespace
} // namespace velkast::test
