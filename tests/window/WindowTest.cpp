#include "WindowFixture.h"

#include "OutputCommand.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace velkast::test {
namespace {

const QColor lime{0x00, 0xFF, 0x00};
const QColor white{0xFF, 0xFF, 0xFF};

class Window : public WindowFixture {
protected:
    void SetUp() override { start(); }
};

TEST_F(Window, StartsWithTheFreePortsNothingSelectedAnEmptyLogAndWhiteIndicators)
{
    QStringList items;
    for (int i = 0; i < selector()->count(); ++i)
        items << selector()->itemText(i);
    EXPECT_EQ(items, (QStringList{"COM3", "COM5"}));
    EXPECT_EQ(selector()->currentIndex(), -1);
    EXPECT_TRUE(selector()->toolTip().isEmpty()); // nothing left out
    EXPECT_TRUE(log().isEmpty());
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(shape(n), white) << n;
    EXPECT_EQ(form->focusWidget(), button("Button1"));
    EXPECT_EQ(form->size(), QSize(350, 295));
    EXPECT_EQ(form->windowTitle(), "Velkast");
}

TEST_F(Window, OpenWithNothingSelectedDoesNothing)
{
    click("Button1");
    EXPECT_FALSE(portOpen());
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(Window, OpenAndCloseLogTheirStatusOnce)
{
    openCom3();
    click("Button1");
    EXPECT_TRUE(portOpen());
    click("Button2");
    EXPECT_FALSE(portOpen());
    click("Button2");
    EXPECT_EQ(log(), (QStringList{"COMPORT OPEN OK", "COMPORT OPEN OK", "COMPORT CLOSE"}));

    openCom3(); // again after CLOSE
    EXPECT_EQ(log().last(), "COMPORT OPEN OK");
}

TEST_F(Window, AFailingOpenLogsAnErrorAndTheProgramGoesOn)
{
    (*devices)[5] = folder.filePath("gone"); // listed at start, missing now
    select("COM5");
    click("Button1");
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(log(), QStringList{"COMPORT ERROR"});
    openCom3();
}

// Holds a device by flock, as picocom does, for as long as it lives.
class Flock {
public:
    explicit Flock(const PseudoTerminal& pty)
        : fd_(::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~Flock() { ::close(fd_); }
    Flock(const Flock&) = delete;
    Flock& operator=(const Flock&) = delete;

private:
    int fd_;
};

class HeldPort : public WindowFixture {};

TEST_F(HeldPort, APortHeldAtStartIsLeftOutAndNamedInTheToolTipAndOneHeldLaterFailsToOpen)
{
    {
        Flock held(com5);
        start();
    }
    QStringList items;
    for (int i = 0; i < selector()->count(); ++i)
        items << selector()->itemText(i);
    EXPECT_EQ(items, QStringList{"COM3"});
    EXPECT_EQ(selector()->toolTip(),
              QStringLiteral("Not listed:\nCOM5 (%1): held by another program (process %2, %3)")
                  .arg(devicePath(com5))
                  .arg(QCoreApplication::applicationPid())
                  .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15)));

    Flock held(com3);
    select("COM3");
    click("Button1");
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(log(), QStringList{"COMPORT ERROR"});
}

TEST_F(Window, MovingToAPortThatFailsReachesTheErrorReportAndLeavesThePortClosed)
{
    openCom3();
    (*devices)[5] = folder.filePath("gone");
    select("COM5");
    MessageBoxCatcher boxes;
    click("Button1");
    EXPECT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(log(), QStringList{"COMPORT OPEN OK"});
    openCom3();
}

TEST_F(Window, OutButtonsSendTheirCommandAndEchoIt)
{
    openCom3();
    for (int output = 1; output <= 8; ++output) {
        clickOut(output);
        const std::string text = protocol::commandText(output);
        EXPECT_EQ(readWhileRunning(com3, 28), text + "\r\n") << output;
        EXPECT_EQ(log().last(), QString::fromStdString(">" + text));
    }
    clickOut(3);
    EXPECT_EQ(readWhileRunning(com3, 28), "TXDA54454C564F525100000004\r\n");
    EXPECT_EQ(log().size(), 10);
}

TEST_F(Window, OutButtonsDoNothingWhileThePortIsClosed)
{
    for (int output = 1; output <= 8; ++output)
        clickOut(output);
    openCom3();
    click("Button2");
    for (int output = 1; output <= 8; ++output)
        clickOut(output);
    settle();
    EXPECT_EQ(com3.drain(), "");
    EXPECT_EQ(log(), (QStringList{"COMPORT OPEN OK", "COMPORT CLOSE"}));
}

TEST_F(Window, ASendDropsThePartlyReceivedLine)
{
    openCom3();
    com3.write("00,0001,C8:54");
    settle();
    clickOut(1);
    receive(",45\r\nOK\r\n", 4);
    EXPECT_EQ(log(), (QStringList{"COMPORT OPEN OK", ">TXDA54454C564F525100000001", ",45", "OK"}));
}

TEST_F(Window, APartlyReceivedLineOutlivesCloseAndOpen)
{
    openCom3();
    com3.write("00,0001,C8:54");
    settle();
    click("Button2");
    openCom3();
    receive(",45\r\n", 4);
    EXPECT_EQ(log().last(), "00,0001,C8:54,45");
}

TEST_F(Window, ReceivedLinesAreLoggedAndAnswerBackLinesColourTheirIndicators)
{
    openCom3();
    receive("OK\r\n\r\n", 3);
    EXPECT_EQ(log().mid(1), (QStringList{"OK", ""}));

    // Outputs 3 and 4 on, split over several notifications.
    com3.write("00,0001,C8:54,45,4C,56,");
    settle(std::chrono::milliseconds(30));
    receive("4F,52,51,00,00,00,0C\r\n", 4);
    EXPECT_EQ(log().last(), "00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,0C");
    // Then output 3 off and output 8 on, two lines in one write.
    receive("00,0001,C8:54,45,4C,56,4F,52,51,00,00,04,04\r\n00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,80\r\n",
            6);

    const std::vector<QColor> expected{white, white, white, lime, white, white, white, lime};
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(shape(n), expected[static_cast<std::size_t>(n - 1)]) << n;
}

TEST_F(Window, ASendThatFindsTheOutputBufferFullReachesTheErrorReport)
{
    openCom3();
    // Suspend output on the line so queued bytes pile up in the output buffer.
    const int line = ::open(com3.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    ::tcflow(line, TCOOFF);

    MessageBoxCatcher boxes;
    int clicks = 0;
    while (boxes.texts.isEmpty() && clicks < 400) {
        clickOut(1);
        ++clicks;
        settle(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(boxes.texts.isEmpty());
    EXPECT_EQ(log().size(), clicks); // the open, and an echo for every send but the refused one
    EXPECT_TRUE(portOpen());

    ::tcflow(line, TCOON);
    ::close(line);
    EXPECT_EQ(readWhileRunning(com3, 28 * std::size_t(clicks - 1)).size(), 28 * std::size_t(clicks - 1));
    clickOut(2);
    EXPECT_EQ(readWhileRunning(com3, 28), "TXDA54454C564F525100000002\r\n");
}

TEST_F(Window, ALostDeviceIsLoggedAndLeavesThePortClosed)
{
    openCom3();
    com3.hangUp();
    EXPECT_TRUE(waitUntil([&] { return log().size() == 2; }));
    EXPECT_EQ(log().last(), "COMPORT ERROR");
    EXPECT_FALSE(portOpen());
    clickOut(1);
    settle();
    EXPECT_EQ(log().size(), 2);
}

} // namespace
} // namespace velkast::test
