// The real window on an X server, with a pseudo-terminal as the radio module.
#include "AnswerBackLine.h"
#include "PseudoTerminal.h"
#include "RunningVelkast.h"

#include <gtest/gtest.h>

namespace velkast::test {
namespace {

const QColor lime{0x00, 0xFF, 0x00};
const QColor white{0xFF, 0xFF, 0xFF};

// The window with COM1 on the module's pseudo-terminal, remembered and opened.
class RealWindow : public testing::Test {
protected:
    void SetUp() override
    {
        velkast.click("OPEN");
        ASSERT_TRUE(velkast.waitForLogLine("COMPORT OPEN OK"));
    }

    PseudoTerminal module;
    RunningVelkast velkast{"[Devices]\nCOM1=" + QByteArray::fromStdString(module.devicePath()) +
                           "\n[Comport]\nComName=COM1\n"};
};

TEST_F(RealWindow, AnswerBackLinesShowLimeAndWhiteAtTheIndicators)
{
    // Outputs 1, 2 and 8 on, then output 2 off again: each a change on the screen.
    module.write(answerBackLine("00", "83"));
    ASSERT_TRUE(velkast.waitForIndicator(2, lime));
    module.write(answerBackLine("04", "02"));
    ASSERT_TRUE(velkast.waitForIndicator(2, white));

    const std::vector<QColor> expected{lime, white, white, white, white, white, white, lime};
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(velkast.indicator(n), expected[static_cast<std::size_t>(n - 1)]) << "indicator " << n;
    // The picture in the README, on request: VELKAST_SCREENSHOT=$PWD/docs/velkast-window.png.
    if (const QString path = qEnvironmentVariable("VELKAST_SCREENSHOT"); !path.isEmpty())
        velkast.screenshot().save(path);
}

// A lone CR inside a received line shows as its picture: the line stays one line of the log.
TEST_F(RealWindow, ALoneCrInsideAReceivedLineShowsAsASymbolInOneLogLine)
{
    module.write("left\rright\r\nOK\r\n");
    ASSERT_TRUE(velkast.waitForLogLine("OK"));
    EXPECT_EQ(velkast.log(), (QStringList{"COMPORT OPEN OK", QStringLiteral("left\u240Dright"), "OK"}));
}

} // namespace
} // namespace velkast::test
