/*
 * Drives the whole window by clicks and keys while pseudo-terminals stand in for COM3 and COM5,
 * and checks what comes out: the log, the port's state, the tool tip, the message boxes and the
 * bytes on the line. Most tests follow one path: openCom3(), then a click or bytes from the
 * module's side, then a comparison with the entire log, so a surplus line fails as surely as a
 * lost one. Window starts the form in SetUp, whereas HeldPort leaves start() to each test, because
 * there the state of the devices before the start is what matters. Bounds come from protocol, so
 * the log tests follow them when they change.
 */
#include "WindowFixture.h"

#include "Bounds.h"
#include "SerialTestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <QCoreApplication>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velkast::test {
namespace {

const QColor white{0xFF, 0xFF, 0xFF};

// What OUT1 to OUT8 send, without the line end.
const char* const commands[] = {"TXDA54454C564F525100000001", "TXDA54454C564F525100000002",
                                "TXDA54454C564F525100000004", "TXDA54454C564F525100000008",
                                "TXDA54454C564F525100000010", "TXDA54454C564F525100000020",
                                "TXDA54454C564F525100000040", "TXDA54454C564F525100000080"};

// Takes the output's number from 1 to 8, not an index: 3 gives the command ending in 04. With CR
// LF each command is 26 + 2 = 28 bytes, the count the tests read back after a click.
std::string sent(int output)
{
    return std::string(commands[output - 1]) + "\r\n";
}

class Window : public WindowFixture {
protected:
    void SetUp() override { start(); }

    // Fetches one line instead of the list of all lines that log() gives, as it is polled while a
    // log of full length arrives.
    QString lastLogLine() const { return memo()->lines().text(memo()->lines().lastLine()); }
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

TEST_F(Window, EveryOpenLogsItsStatusAndCloseLogsOnlyWhenOpen)
{
    openCom3();
    click("Button1");
    EXPECT_TRUE(portOpen());
    click("Button2");
    EXPECT_FALSE(portOpen());
    click("Button2");
    // Five presses, three lines: opening the open port again logs its status again, but the second
    // CLOSE finds nothing open and stays silent.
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
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. The lock
    // belongs to this separate open of the device, so it conflicts with the window's own open even
    // though both are in one process. LOCK_NB makes an unexpected holder fail the expectation at
    // once instead of blocking the test.
    explicit Flock(const PseudoTerminal& pty)
        : fd_(::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the descriptor releases the lock, so the scope of the object is the time the device
    // is held.
    ~Flock() { ::close(fd_); }
    // A copy would close the same descriptor a second time, and by then the number might belong to
    // another file.
    Flock(const Flock&) = delete;
    Flock& operator=(const Flock&) = delete;

private:
    int fd_;
};

class HeldPort : public WindowFixture {};

TEST_F(HeldPort, APortHeldAtStartIsLeftOutAndNamedInTheToolTipAndOneHeldLaterFailsToOpen)
{
    {
        // Held only while the window starts: COM5 stays off the list and in the tool tip after the
        // lock is gone.
        Flock held(com5);
        start();
    }
    QStringList items;
    for (int i = 0; i < selector()->count(); ++i)
        items << selector()->itemText(i);
    EXPECT_EQ(items, QStringList{"COM3"});
    // The holder named is this test process, since it took the lock itself. The name is cut to 15
    // characters because Linux keeps no more of a process's command name.
    EXPECT_EQ(selector()->toolTip(),
              QStringLiteral("Not listed:\nCOM5 (%1): held by another program (process %2, %3)")
                  .arg(devicePath(com5))
                  .arg(QCoreApplication::applicationPid())
                  .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15)));

    // COM3 was free when the list was made, so it can be selected; the lock is met only on
    // opening.
    Flock held(com3);
    select("COM3");
    click("Button1");
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(log(), QStringList{"COMPORT ERROR"});
}

// Exclusive mode left set by a holder that no longer has the device open (here a descriptor of this
// process, closed again) hides nothing from root: both ports are listed, the tool tip tells what was
// found and what clears it, and opening and closing the port clears it.
TEST_F(HeldPort, AStaleExclusiveModeIsListedWithANoteForRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "for an ordinary user the system refuses the open (see the serial tests)";
    {
        // TIOCEXCL marks the terminal, not the descriptor, so the mark remains when this
        // descriptor is closed.
        const int other = ::open(com5.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
        ::close(other);
    }
    start();
    QStringList items;
    for (int i = 0; i < selector()->count(); ++i)
        items << selector()->itemText(i);
    EXPECT_EQ(items, (QStringList{"COM3", "COM5"}));
    EXPECT_EQ(
        selector()->toolTip(),
        QStringLiteral("Listed, with a note:\nCOM5 (%1): exclusive mode was left set by a program that has "
                       "ended, and no program has the device open: it is used anyway, and closing the port "
                       "here clears it")
            .arg(devicePath(com5)));
    select("COM5");
    click("Button1");
    ASSERT_TRUE(portOpen());
    click("Button2");
    EXPECT_FALSE(serial::test::exclusiveMode(devicePath(com5)));
}

TEST_F(Window, MovingToAPortThatFailsReachesTheErrorReportAndLeavesThePortClosed)
{
    openCom3();
    (*devices)[5] = folder.filePath("gone");
    select("COM5");
    // Unlike a failing open from the closed state, which logs COMPORT ERROR, a failing move from
    // an open port gives a message box and no log line. The catcher must exist before the click,
    // as the fixture fails the test on a box nobody catches.
    MessageBoxCatcher boxes;
    click("Button1");
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith("COM5 (" + folder.filePath("gone") + "): "))
        << boxes.texts[0].toStdString();
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(log(), QStringList{"COMPORT OPEN OK"});
    openCom3();
}

TEST_F(Window, OutButtonsSendTheirCommandAndEchoIt)
{
    openCom3();
    QStringList expectedLog{"COMPORT OPEN OK"};
    // The closing 3 repeats an earlier output, so a command must go out again even when it was
    // sent before. Reading exactly 28 bytes each time means that a stray byte would shift and
    // spoil the next comparison.
    for (int output : {1, 2, 3, 4, 5, 6, 7, 8, 3}) {
        clickOut(output);
        EXPECT_EQ(readWhileRunning(com3, 28), sent(output)) << output;
        expectedLog << QStringLiteral(">") + commands[output - 1];
    }
    EXPECT_EQ(log(), expectedLog);
}

TEST_F(Window, OutButtonsDoNothingWhileThePortIsClosed)
{
    for (int output = 1; output <= 8; ++output)
        clickOut(output);
    openCom3();
    click("Button2");
    for (int output = 1; output <= 8; ++output)
        clickOut(output);
    // Bytes keep their order on the line: the first to arrive after a new open are OUT2's.
    openCom3();
    clickOut(2);
    EXPECT_EQ(readWhileRunning(com3, 28), sent(2));
    // None of the sixteen clicks made while the port was closed left an echo.
    EXPECT_EQ(log(), (QStringList{"COMPORT OPEN OK", "COMPORT CLOSE", "COMPORT OPEN OK",
                                  ">" + QString(commands[1])}));
}

TEST_F(Window, ASendDropsThePartlyReceivedLine)
{
    openCom3();
    // Has no line end, so it waits in the window as a partial line; it must have been read before
    // the click, or the send would have nothing to drop.
    receivePart("00,0001,C8:54");
    clickOut(1);
    receive(",45\r\nOK\r\n", 4);
    EXPECT_EQ(log(), (QStringList{"COMPORT OPEN OK", ">TXDA54454C564F525100000001", ",45", "OK"}));
}

TEST_F(Window, APartlyReceivedLineOutlivesCloseAndOpen)
{
    openCom3();
    receivePart("00,0001,C8:54");
    click("Button2");
    openCom3();
    // The 4 is the log's length once the line is in: open, close, open and the joined line.
    receive(",45\r\n", 4);
    EXPECT_EQ(log().last(), "00,0001,C8:54,45");
}

TEST_F(Window, ASendThatFindsTheOutputBufferFullReachesTheErrorReport)
{
    openCom3();
    com3.suspendOutput(true);

    MessageBoxCatcher boxes;
    int clicks = 0;
    // With the output suspended the commands pile up until one is refused; the limit of 400 ends
    // the loop if none ever is.
    while (boxes.texts.isEmpty() && clicks < 400) {
        clickOut(1);
        ++clicks;
    }
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(log().size(), clicks); // the open, and an echo for every send but the refused one
    EXPECT_TRUE(portOpen());

    com3.suspendOutput(false);
    // The clicks - 1 accepted commands must all arrive whole. A fragment of the refused one would
    // come next and shift the 28 bytes read for OUT2.
    std::string everySend;
    for (int i = 1; i < clicks; ++i)
        everySend += sent(1);
    EXPECT_EQ(readWhileRunning(com3, everySend.size()), everySend);
    clickOut(2);
    EXPECT_EQ(readWhileRunning(com3, 28), sent(2));
}

TEST_F(Window, ALostDeviceIsLoggedAndLeavesThePortClosed)
{
    openCom3();
    com3.hangUp();
    // The hang-up is noticed only while the event loop runs, hence the wait for the second line
    // after the open's.
    EXPECT_TRUE(waitUntil([&] { return log().size() == 2; }));
    EXPECT_EQ(log().last(), "COMPORT ERROR");
    EXPECT_FALSE(portOpen());
    clickOut(1); // nothing to send on, and nothing to report
    EXPECT_EQ(log().size(), 2);
}

TEST_F(Window, TheLogKeepsTheNewestLinesWithinItsLineBound)
{
    openCom3();
    std::string lines;
    // Together with the open's line this makes maxLogLines + 3 lines, so exactly three have to go.
    const std::size_t sentLines = protocol::maxLogLines + 2;
    for (std::size_t n = 1; n <= sentLines; ++n)
        lines += std::to_string(n) + "\n";
    writeWhileRunning(com3, lines, std::chrono::seconds(60));
    const QString last = QString::number(sentLines);
    ASSERT_TRUE(waitUntil([&] { return lastLogLine() == last; }, std::chrono::seconds(30)))
        << lastLogLine().toStdString();

    // The open's line and the first two received went.
    EXPECT_EQ(memo()->lines().lineCount(), qsizetype(protocol::maxLogLines));
    EXPECT_EQ(memo()->lines().text(memo()->lines().firstLine()), "3");
}

TEST_F(Window, TheLogKeepsTheNewestLinesWithinItsCharacterBound)
{
    openCom3();
    // Long lines, as a peer that fills every line to the bound sends them, up to the bound.
    const QString typed(protocol::maxLineLength, QLatin1Char('t'));
    // Each line counts one character more than its text, for its line end; rounding down keeps the
    // block within the bound.
    const int typedLines = int(protocol::maxLogCharacters / (protocol::maxLineLength + 1));
    QStringList many(typedLines, typed);
    // The oldest long line differs from the others, so its going can be seen.
    many.first() = QString(protocol::maxLineLength, QLatin1Char('f'));
    memo()->appendLines(many.join(QLatin1Char('\n')));
    many.clear();
    ASSERT_LE(memo()->lines().characterCount(), qsizetype(protocol::maxLogCharacters));

    // Exactly at the bound the line is cut, and the LF after it adds no empty line: each part
    // gives one log line.
    const std::string received(protocol::maxLineLength, 'r');
    for (int i = 0; i < 3; ++i)
        receivePart(received + "\n");
    const LogLines& lines = memo()->lines();
    EXPECT_EQ(lastLogLine().toStdString(), received);
    EXPECT_LE(lines.characterCount(), qsizetype(protocol::maxLogCharacters));
    // Only the oldest lines went, no more of them than needed.
    EXPECT_EQ(lines.text(lines.firstLine()), typed);
    // The remaining typed lines all look alike, so only the count shows how many went: less than
    // two full lines' room may be left free.
    EXPECT_GT(lines.characterCount(),
              qsizetype(protocol::maxLogCharacters - 2 * (protocol::maxLineLength + 1)));
}

// The log's scroll bar is repainted only when what it shows changes: the screen must still show it
// as it is, while the log grows from a few lines to more than it can show.
TEST_F(Window, TheScreenShowsTheLogsScrollBarAsItIs)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    openCom3();
    QScrollBar* bar = memo()->verticalScrollBar();
    // Takes the pixels now on the screen, while drawn() renders the bar afresh; a missed repaint
    // makes the two differ. Both are converted to one format so that the images compare by their
    // pixels.
    const auto shown = [&] {
        const QPoint at = bar->mapTo(form.get(), QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(form->winId(), at.x(), at.y(), bar->width(), bar->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto drawn = [&] { return bar->grab().toImage().convertToFormat(QImage::Format_RGB32); };

    std::vector<QImage> seen;
    for (int lines : {1, 5, 30, 300}) {
        std::string bytes;
        for (int i = 0; i < lines; ++i)
            bytes += "OK\r\n";
        const qsizetype before = memo()->lines().lineCount();
        receivePart(bytes);
        ASSERT_EQ(memo()->lines().lineCount(), before + lines);
        EXPECT_TRUE(waitUntil([&] { return shown() == drawn(); })) << "after " << lines << " more lines";
        seen.push_back(shown());
    }
    // Without this, a bar that never changed would pass every comparison above.
    EXPECT_NE(seen.front(), seen.back()); // the handle did move
}

// As on Windows: Return and keypad Enter press the focused button; in the log they
// start a new line.
TEST_F(Window, ReturnAndEnterPressAButtonAndMakeANewLineInTheLog)
{
    select("COM3");
    QTest::keyClick(button("Button1"), Qt::Key_Return);
    ASSERT_TRUE(portOpen());
    QStringList expectedLog{"COMPORT OPEN OK"};
    // OUT1 to OUT8 are Button5 to Button12, hence output + 4. Odd outputs are pressed with Return,
    // even ones with keypad Enter.
    for (int output = 1; output <= 8; ++output) {
        if (output % 2 == 1)
            QTest::keyClick(button(QStringLiteral("Button%1").arg(output + 4)), Qt::Key_Return);
        else
            QTest::keyClick(button(QStringLiteral("Button%1").arg(output + 4)), Qt::Key_Enter,
                            Qt::KeypadModifier);
        EXPECT_EQ(readWhileRunning(com3, 28), sent(output)) << output;
        expectedLog << QStringLiteral(">") + commands[output - 1];
    }
    QTest::keyClick(button("Button2"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(portOpen());
    expectedLog << "COMPORT CLOSE";
    EXPECT_EQ(log(), expectedLog);

    // Moves the cursor behind the last line first, so that Return starts a line below it. The
    // final Enter leaves the empty line expected after "typed".
    QTest::keyClick(memo(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(memo(), Qt::Key_Return);
    QTest::keyClicks(memo(), "typed");
    QTest::keyClick(memo(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(log(), expectedLog + QStringList({"typed", ""}));
}

} // namespace
} // namespace velkast::test
