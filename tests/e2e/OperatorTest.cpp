// Velkast from outside, as an operator uses it, with the simulated radio module.
#include "RunningVelkast.h"
#include "Simulator.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(velkast.waitForLogLine("00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,04"));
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
    settle(300ms);
    EXPECT_TRUE(module.received().isEmpty());
    EXPECT_EQ(velkast.log(), (QStringList{"COMPORT OPEN OK", "COMPORT CLOSE"}));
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
    EXPECT_EQ(velkast.indicator(1), white);
}

TEST(Operator, AModuleThatDiesWhileOpenLeavesTheProgramRunningAndIdle)
{
    Simulator module;
    RunningVelkast velkast(settingsFor(module));
    velkast.click("OPEN");
    ASSERT_TRUE(velkast.waitForLogLine("COMPORT OPEN OK"));
    module.kill();
    EXPECT_TRUE(velkast.waitForLogLine("COMPORT ERROR"));

    const double before = velkast.cpuSeconds();
    settle(1s);
    EXPECT_LT(velkast.cpuSeconds() - before, 0.2);
    EXPECT_TRUE(velkast.running());
    velkast.click("OUT1"); // the port is closed: nothing happens, nothing breaks
    settle(200ms);
    EXPECT_TRUE(velkast.running());
}

TEST(Operator, ClosingTheWindowStoresThePortAndKeepsEveryOtherLine)
{
    Simulator module;
    const QByteArray other = "; north yard\nExtra=kept\n[Notes]\nWho=operator\n";
    RunningVelkast velkast(settingsFor(module, other));
    velkast.click("OPEN"); // closing with the port open asks nothing
    ASSERT_TRUE(velkast.waitForLogLine("COMPORT OPEN OK"));
    velkast.closeWindow();
    ASSERT_TRUE(velkast.waitForExit());
    EXPECT_EQ(velkast.exitCode(), 0);

    const QByteArray stored = velkast.settingsContent();
    for (const QByteArray& line : settingsFor(module, other).split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(stored.contains(line)) << line.toStdString() << "\n in:\n" << stored.toStdString();
        }
    }
}

} // namespace
} // namespace velkast::test
