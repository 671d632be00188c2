// The window's receive handling from its port component's notification on: the log and the
// indicators. No device, so these run in the Windows build's tests too (through wine), which have no
// port behind them.
#include "ReceiveCases.h"

#include "AnswerBackLine.h"
#include "MessageBoxCatcher.h"

namespace velkast::test {
namespace {

// The bytes come from the fed port component, each part in one notification.
class OverFedPort : public FormFixture {
protected:
    void readyToReceive() { start(); }
    void deliver(std::string_view part) { feed(part); }
};

class ReceiveOverFedPort : public ReceiveTable<OverFedPort> {};

TEST_P(ReceiveOverFedPort, LogsEachLineAndColoursTheIndicators)
{
    receiveTheCase();
}

INSTANTIATE_TEST_SUITE_P(Lines, ReceiveOverFedPort, ::testing::ValuesIn(receiveCases()), receiveCaseName);

class ReceiveHandler : public FormFixture {
protected:
    void SetUp() override { start(); }
};

// A notification announces more bytes than the port then has: the read fails part-way. What it
// completed before the failure is logged and shown, the error reaches the error report, and the next
// notification is handled as usual.
TEST_F(ReceiveHandler, AReadFailureInANotificationStillLogsTheLinesCompletedBeforeIt)
{
    const std::string received = "OK\r\n" + answerBackLine("00", "01") + "NG\r\n";
    fedPort.waiting = received;
    {
        MessageBoxCatcher boxes;
        emit form->port()->OnTriggerAvail(&fedPort, static_cast<quint16>(received.size() + 4));
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].endsWith("no received byte waiting")) << boxes.texts[0].toStdString();
    }
    EXPECT_EQ(log(), (QStringList{"OK", QString::fromStdString(answerBackText("00", "01")), "NG"}));
    EXPECT_EQ(shape(1), QColor(0x00, 0xFF, 0x00));

    feed("OK\r\n");
    EXPECT_EQ(log().size(), 4);
}

} // namespace
} // namespace velkast::test
