// The window's receive handling from its port component's notification on: the log and the
// indicators. No device: these run in the Windows build too (under wine), where no received byte
// ever reaches the port component.
#include "FormFixture.h"

#include "Bounds.h"

#include <QTextBlock>
#include <QTextDocument>

#include <string>
#include <vector>

namespace velkast::test {
namespace {

const QColor lime{0x00, 0xFF, 0x00};
const QColor white{0xFF, 0xFF, 0xFF};

class ReceiveHandler : public FormFixture {
protected:
    void SetUp() override { start(); }

    QStringList blocks() const
    {
        QStringList texts;
        for (QTextBlock block = memo()->document()->firstBlock(); block.isValid(); block = block.next())
            texts << block.text();
        return texts;
    }

    std::vector<QColor> indicators() const
    {
        std::vector<QColor> colours;
        for (int n = 1; n <= 8; ++n)
            colours.push_back(shape(n));
        return colours;
    }
};

// One line for every byte value but LF, each with the byte inside it: every line stays one log line;
// CR shows as its picture, every other byte as the character of its code.
TEST_F(ReceiveHandler, EveryByteInsideALineStaysInItsOneLogLine)
{
    std::string bytes;
    QStringList expected;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == '\n')
            continue;
        bytes += "left" + std::string(1, char(byte)) + "right\r\n";
        expected << QStringLiteral("left") + (byte == '\r' ? QChar(0x240D) : QChar(byte)) +
                        QStringLiteral("right");
    }
    feed(bytes);
    EXPECT_EQ(memo()->document()->blockCount(), 255);
    const QStringList shown = blocks();
    ASSERT_EQ(shown.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(shown[i], expected[i]) << "line " << i;
}

struct Notifications {
    const char* name;
    std::vector<std::string> parts; // one notification each
    QStringList log;
    std::vector<QColor> indicators;
};

class ReceiveHandlerCases : public ReceiveHandler, public ::testing::WithParamInterface<Notifications> {};

TEST_P(ReceiveHandlerCases, LogsEachLineAndColoursTheIndicators)
{
    for (const std::string& part : GetParam().parts)
        feed(part);
    EXPECT_EQ(blocks(), GetParam().log);
    EXPECT_EQ(indicators(), GetParam().indicators);
}

const std::vector<QColor> allWhite(8, white);
const std::string cutAnswerBack = "00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,01"; // at the end of a cut line

INSTANTIATE_TEST_SUITE_P(
    Lines, ReceiveHandlerCases,
    ::testing::Values(Notifications{"TrimmedAndEmpty", {" \tOK\x01\r\n\r\n\n"}, {"OK", "", ""}, allWhite},
                      Notifications{"SplitOverNotifications",
                                    {"00,0001,C8:54,45,4C,56,", "4F,52,51,00,00,00,0C", "\r", "\n"},
                                    {"00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,0C"},
                                    {white, white, lime, lime, white, white, white, white}},
                      Notifications{"SeveralInOneNotification",
                                    {"00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,83\r\nOK\r\n"
                                     "00,0001,C8:54,45,4C,56,4F,52,51,00,00,04,02\r\n"},
                                    {"00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,83", "OK",
                                     "00,0001,C8:54,45,4C,56,4F,52,51,00,00,04,02"},
                                    {lime, white, white, white, white, white, white, lime}},
                      Notifications{"SingleByteCharactersAndLoneCrs",
                                    {"\x80 caf\xE9\r\xFF\rOK\r\r\n"},
                                    {QString(QChar(0x80)) + " caf" + QChar(0xE9) + QChar(0x240D) +
                                     QChar(0xFF) + QChar(0x240D) + "OK"},
                                    allWhite},
                      Notifications{"CutAtTheBoundAndNotDecoded",
                                    {std::string(protocol::maxLineLength - cutAnswerBack.size(), ' ') +
                                     cutAnswerBack + "\r\n"},
                                    {QString::fromStdString(cutAnswerBack)},
                                    allWhite}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace velkast::test
