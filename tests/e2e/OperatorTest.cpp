// Velkast from outside, as an operator uses it, with the simulated radio module.
#include "AnswerBackLine.h"
#include "RunningVelkast.h"
#include "Simulator.h"

#include "EventLoop.h"
#include "SerialTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace velkast::test {
namespace {

using namespace std::chrono_literals;

const QColor lime{0x00, 0xFF, 0x00};
const QColor white{0xFF, 0xFF, 0xFF};

QByteArray settingsFor(const Simulator& module, const QByteArray& more = {})
{
    return "[Devices]\nCOM1=" + module.link().toUtf8() + "\n[Comport]\nComName=COM1\n" + more;
}

TEST(Operator, TheRememberedPortIsSelectedSoOpenAndOut3ReachTheModule)
{
    Simulator module({"--delay", "20"});
    RunningVelkast velkast(settingsFor(module));
    velkast.click("OPEN");
    velkast.click("OUT3");
    EXPECT_TRUE(module.waitForReceived("TXDA54454C564F525100000004"));
    EXPECT_TRUE(velkast.waitForLogLine(QString::fromStdString(answerBackText("00", "04"))));
    const QStringList log = velkast.log();
    EXPECT_EQ(log.mid(0, 3), (QStringList{"COMPORT OPEN OK", ">TXDA54454C564F525100000004", "OK"}));
}

TEST(Operator, Out3TwiceTurnsIndicator3LimeThenWhite)
{
    Simulator module({"--delay", "20"});
    RunningVelkast velkast(settingsFor(module));
    velkast.click("OPEN");
    velkast.click("OUT3");
    EXPECT_TRUE(velkast.waitForIndicator(3, lime));
    velkast.click("OUT3");
    EXPECT_TRUE(velkast.waitForIndicator(3, white));
    EXPECT_EQ(module.received(), QStringList(2, "TXDA54454C564F525100000004"));
}

TEST(Operator, AfterCloseTheOutButtonsSendNothing)
{
    Simulator module;
    RunningVelkast velkast(settingsFor(module));
    velkast.click("OPEN");
    velkast.click("CLOSE");
    velkast.click("OUT1");
    velkast.click("OUT8");
    // Lines keep their order: once OUT2's line is in after a new open, nothing came before it.
    velkast.click("OPEN");
    velkast.click("OUT2");
    EXPECT_TRUE(module.waitForReceived("TXDA54454C564F525100000002"));
    EXPECT_EQ(module.received(), QStringList{"TXDA54454C564F525100000002"});
    EXPECT_EQ(velkast.log().mid(0, 4), (QStringList{"COMPORT OPEN OK", "COMPORT CLOSE", "COMPORT OPEN OK",
                                                    ">TXDA54454C564F525100000002"}));
}

TEST(Operator, ReturnAndKeypadEnterPressTheFocusedButton)
{
    Simulator module({"--delay", "20"});
    RunningVelkast velkast(settingsFor(module));
    velkast.key("Return"); // the focus starts on OPEN
    ASSERT_TRUE(velkast.waitForLogLine("COMPORT OPEN OK"));
    velkast.key("shift+Tab"); // reading the log left the focus there; CLOSE comes before it
    velkast.key("KP_Enter");
    EXPECT_TRUE(velkast.waitForLogLine("COMPORT CLOSE"));
}

TEST(Operator, NoiseBetweenLinesDoesNotStopDecoding)
{
    Simulator module({"--noise", "40", "--seed", "7", "--delay", "10"});
    RunningVelkast velkast(settingsFor(module));
    velkast.click("OPEN");
    velkast.click("OUT5");
    EXPECT_TRUE(velkast.waitForIndicator(5, lime));
    velkast.click("OUT2");
    EXPECT_TRUE(velkast.waitForIndicator(2, lime));

    // The noise was there: each answer-back reached the log behind some of it, in the same line.
    const QStringList log = velkast.log();
    for (const char* mask : {"10", "02"}) {
        const QString answerBack = QString::fromStdString(answerBackText("00", mask));
        EXPECT_TRUE(
            std::any_of(log.begin(), log.end(),
                        [&](const QString& line) { return line.endsWith(answerBack) && line != answerBack; }))
            << "answer-back " << mask << " in " << log.join('|').toStdString();
    }
}

TEST(Operator, AModuleThatDiesWhileOpenLeavesTheProgramRunningAndIdle)
{
    Simulator module;
    RunningVelkast velkast(settingsFor(module));
    const QString device = QFileInfo(module.link()).canonicalFilePath();
    velkast.click("OPEN");
    ASSERT_TRUE(velkast.waitForLogLine("COMPORT OPEN OK"));
    // The port itself and the claim whose flock marks the device held.
    ASSERT_EQ(serial::test::descriptorsOn(device, velkast.pid()), 2);
    module.kill();
    EXPECT_TRUE(velkast.waitForLogLine("COMPORT ERROR"));

    // Idle: it holds nothing of the dead device that a poll could report again and again.
    EXPECT_EQ(serial::test::descriptorsOn(device, velkast.pid()), 0);
    velkast.click("OUT1"); // the port is closed: nothing happens, nothing breaks
    // The log is copied out after the click was handled, as the X server keeps the order.
    EXPECT_EQ(velkast.log(), (QStringList{"COMPORT OPEN OK", "COMPORT ERROR"}));
    EXPECT_TRUE(velkast.running());
}

TEST(Operator, ClosingTheWindowStoresTheChosenPortAndKeepsEveryOtherByte)
{
    Simulator module;
    const QByteArray before = "[Devices]\nCOM1=" + module.link().toUtf8() +
                              "\n[Comport]\nComName=\n; north yard\nExtra=kept\n[Notes]\nWho=operator\n";
    RunningVelkast velkast(before);
    velkast.chooseFirstPort(); // nothing was remembered: COM1 is the operator's choice
    velkast.click("OPEN");     // closing with the port open asks nothing
    ASSERT_TRUE(velkast.waitForLogLine("COMPORT OPEN OK"));
    velkast.closeWindow();
    ASSERT_TRUE(velkast.waitForExit());
    EXPECT_EQ(velkast.exitCode(), 0);

    QByteArray after = before;
    after.replace("ComName=\n", "ComName=COM1\n");
    EXPECT_EQ(velkast.settingsContent().toStdString(), after.toStdString());
}

} // namespace
} // namespace velkast::test
