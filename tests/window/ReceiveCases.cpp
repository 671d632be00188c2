#include "ReceiveCases.h"

#include "AnswerBackLine.h"
#include "Bounds.h"

namespace velkast::test {
namespace {

const QColor lime{0x00, 0xFF, 0x00};
const QColor white{0xFF, 0xFF, 0xFF};
const std::vector<QColor> allWhite(8, white);

QString text(const std::string& bytes)
{
    return QString::fromLatin1(bytes);
}

// One line for every byte value but LF, each with the byte inside it: every line stays one log line;
// CR shows as its picture, every other byte as the character of its code.
ReceiveCase everyByteInsideALine()
{
    ReceiveCase c{"EveryByteInsideALineStaysInItsOneLogLine", {""}, {}, allWhite};
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == '\n')
            continue;
        c.parts[0] += "left" + std::string(1, char(byte)) + "right\r\n";
        c.log << QStringLiteral("left") + (byte == '\r' ? QChar(0x240D) : QChar(byte)) +
                     QStringLiteral("right");
    }
    return c;
}

// An answer-back split over several notifications, its line end too.
ReceiveCase answerBackInParts()
{
    const std::string line = answerBackText("00", "0C");
    const std::size_t half = line.size() / 2;
    return {"SplitOverNotifications",
            {line.substr(0, half), line.substr(half), "\r", "\n"},
            {text(line)},
            {white, white, lime, lime, white, white, white, white}};
}

// A whole answer-back at the end of a line cut at the bound: the peer never sent that line whole.
ReceiveCase answerBackCutAtTheBound()
{
    const std::string answerBack = answerBackText("00", "01");
    return {"CutAtTheBoundAndNotDecoded",
            {std::string(protocol::maxLineLength - answerBack.size(), ' ') + answerBack + "\r\n"},
            {text(answerBack)},
            allWhite};
}

// Output 1 on, then "output 1 off" cut right after its status: the cut part would name output 3 and
// the rest output 1; neither is decoded.
ReceiveCase restOfACutAnswerBack()
{
    const std::string off = answerBackText("04", "01");
    const std::string beforeMask = off.substr(0, off.size() - 3);
    return {"RestOfACutLineNotDecoded",
            {answerBackLine("00", "01"),
             std::string(protocol::maxLineLength - beforeMask.size(), ' ') + off + "\r\n"},
            {text(answerBackText("00", "01")), text(beforeMask), ",01"},
            {lime, white, white, white, white, white, white, white}};
}

// A line one short of the bound ends at its LF, and its CR LF adds no line.
ReceiveCase longestWholeLine()
{
    const std::string longest(protocol::maxLineLength - 1, 'L');
    return {"LongestWholeLineAndItsLineEnd", {longest + "\r\nOK\r\n"}, {text(longest), "OK"}, allWhite};
}

} // namespace

const std::vector<ReceiveCase>& receiveCases()
{
    static const std::vector<ReceiveCase> cases{
        {"TrimmedAndEmpty", {" \tOK\x01\r\n\r\n\n"}, {"OK", "", ""}, allWhite},
        answerBackInParts(),
        {"SeveralInOneNotification",
         {answerBackLine("00", "83") + "OK\r\n" + answerBackLine("04", "02")},
         {text(answerBackText("00", "83")), "OK", text(answerBackText("04", "02"))},
         {lime, white, white, white, white, white, white, lime}},
        {"SingleByteCharactersAndLoneCrs",
         {"\x80\xA0 caf\xE9\r\xFF\rOK\r\r\n"},
         {QString(QChar(0x80)) + QChar(0xA0) + " caf" + QChar(0xE9) + QChar(0x240D) + QChar(0xFF) +
          QChar(0x240D) + "OK"},
         allWhite},
        everyByteInsideALine(),
        answerBackCutAtTheBound(),
        restOfACutAnswerBack(),
        longestWholeLine(),
    };
    return cases;
}

} // namespace velkast::test
