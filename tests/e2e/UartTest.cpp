// Velkast on the machine's own UART (VELKAST_UART, a 16550-class /dev/ttyS0) in internal loopback
// mode: every command comes back to the receiver through the real kernel driver, its FIFO and its
// interrupts. The port comes from the fixed table (COM1 for /dev/ttyS0). The UART may also be the
// kernel's console, so lines the checks did not send can show up in the log; they look only for
// their own lines.
#include "RunningVelkast.h"

#include "EventLoop.h"
#include "LoopbackUart.h"
#include "SerialTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velkast::test {
namespace {

using namespace std::chrono_literals;

const QColor lime{0x00, 0xFF, 0x00};

class Uart : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = uartFromEnvironment();
        if (device.isEmpty())
            GTEST_SKIP() << "not asked: VELKAST_UART names the UART these checks may put in loopback mode "
                            "(VELKAST_UART=/dev/ttyS0)";
        const int number = fixedTablePort(device);
        if (number == 0)
            GTEST_SKIP() << device.toStdString() << " is none of /dev/ttyS0 to /dev/ttyS7 (COM1 to COM8)";
        port = QStringLiteral("COM%1").arg(number);
        uart.emplace(device);
        const QString why = uart->setUp();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (uart->clearedStaleExclusiveMode())
            std::fprintf(stderr, "note: %s was left in exclusive mode by a holder that is gone; cleared\n",
                         device.toLocal8Bit().constData());
    }

    // The programs first, closed as an operator closes them (a kill would leave exclusive mode and
    // a lock file behind), so the device is put back once nobody holds it.
    void TearDown() override
    {
        for (std::optional<RunningVelkast>* program : {&next, &velkast}) {
            if (*program && (*program)->running()) {
                (*program)->closeWindow();
                (*program)->waitForExit();
            }
            program->reset();
        }
        uart.reset();
    }

    QByteArray settings() const { return "[Comport]\nComName=" + port.toUtf8() + "\n"; }

    // Velkast started with the port remembered: OPEN opens it only when the scan listed it.
    RunningVelkast& start(std::optional<RunningVelkast>& slot)
    {
        slot.emplace(settings());
        return *slot;
    }

    static bool openIt(RunningVelkast& program)
    {
        program.click("OPEN");
        return program.waitForLogLine("COMPORT OPEN OK");
    }

    // Output n's command in the log, sent (">") and then once more as it came back.
    static ::testing::AssertionResult sendsAndReceives(RunningVelkast& program, int n)
    {
        static const char* const masks[] = {"01", "02", "04", "08", "10", "20", "40", "80"};
        const QString command = QStringLiteral("TXDA54454C564F5251000000") + masks[n - 1];
        const QString sent = QLatin1Char('>') + command;
        const qsizetype sentBefore = program.log().count(sent);
        program.click(QStringLiteral("OUT%1").arg(n));
        QStringList log;
        const bool back = waitUntil(
            [&] {
                log = program.log();
                const qsizetype last = log.lastIndexOf(sent);
                return log.count(sent) > sentBefore && log.indexOf(command, last + 1) > last;
            },
            5s);
        if (!back)
            return ::testing::AssertionFailure()
                   << "OUT" << n << ": " << command.toStdString() << " not sent and received; log:\n"
                   << log.join('\n').toStdString();
        return ::testing::AssertionSuccess();
    }

    QString device;
    QString port;
    std::optional<LoopbackUart> uart;
    std::optional<RunningVelkast> velkast;
    std::optional<RunningVelkast> next;
};

TEST_F(Uart, EveryOutComesBackThroughTheDriverAndLightsItsIndicator)
{
    RunningVelkast& program = start(velkast);
    ASSERT_TRUE(openIt(program));
    for (int n = 1; n <= 8; ++n) {
        // The command carries the tag and ends in status 00 and output n's mask: lime.
        EXPECT_TRUE(sendsAndReceives(program, n));
        EXPECT_TRUE(program.waitForIndicator(n, lime)) << "indicator " << n;
    }

    // A line of the kernel's own between two commands is logged as received and changes nothing.
    // It is short: an emulated UART can wedge on a console line of 64 bytes or more in loopback
    // mode (see LoopbackUart), which is the machine's fault, not the program's.
    QFile kernelLog(QStringLiteral("/dev/kmsg"));
    if (!kernelLog.open(QIODevice::WriteOnly))
        GTEST_SKIP() << "cannot write /dev/kmsg for a console line (root only)";
    const QByteArray marker = "velkast " + QByteArray::number(::getpid());
    kernelLog.write("<3>" + marker + "\n");
    kernelLog.close();
    // An emulated UART hands the console line over with the next bytes it receives.
    EXPECT_TRUE(sendsAndReceives(program, 3));
    EXPECT_TRUE(waitUntil(
        [&] {
            const QStringList log = program.log();
            return std::any_of(log.begin(), log.end(), [&](const QString& line) {
                return line.contains(QString::fromLatin1(marker));
            });
        },
        5s))
        << "the console line did not reach the log (is " << device.toStdString() << " the kernel's console?)";
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(program.indicator(n), lime) << "indicator " << n;
}

TEST_F(Uart, OpenIsAtTheLineSettingsAndHoldsTheDeviceThreeWaysUntilClose)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "reading the line back beside Velkast's exclusive mode needs root";
    RunningVelkast& program = start(velkast);
    ASSERT_TRUE(openIt(program));

    QString why;
    const std::optional<UartState> open = readUart(device, &why);
    ASSERT_TRUE(open) << why.toStdString();
    const termios& line = open->settings;
    EXPECT_EQ(::cfgetispeed(&line), speed_t{B19200});
    EXPECT_EQ(::cfgetospeed(&line), speed_t{B19200});
    EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t{0}) << "parity, 2 stop bits or RTS/CTS";
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), tcflag_t{0}) << "XON/XOFF";
    EXPECT_EQ(open->modemLines & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
    EXPECT_TRUE(open->exclusive);
    EXPECT_TRUE(open->flocked);
    EXPECT_EQ(QString::number(open->lockFileOwner), program.pid());
    // The port and the flock's descriptor.
    EXPECT_EQ(serial::test::descriptorsOn(device, program.pid()), 2);

    program.click("CLOSE");
    ASSERT_TRUE(program.waitForLogLine("COMPORT CLOSE"));
    const std::optional<UartState> closed = readUart(device, &why);
    ASSERT_TRUE(closed) << why.toStdString();
    EXPECT_FALSE(closed->exclusive);
    EXPECT_FALSE(closed->flocked);
    EXPECT_NE(QString::number(closed->lockFileOwner), program.pid());
    EXPECT_EQ(serial::test::descriptorsOn(device, program.pid()), 0);
}

// How the first program lets go of the port before the next one starts.
enum class LetGo { Close, CloseTheWindow, Sigkill };

class UartAfter : public Uart, public ::testing::WithParamInterface<LetGo> {};

TEST_P(UartAfter, TheNextStartListsThePortAgainAndOpensIt)
{
    if (GetParam() == LetGo::Sigkill && ::geteuid() != 0)
        GTEST_SKIP() << "a killed holder's exclusive mode outlives it (the console keeps the terminal), and "
                        "the kernel then refuses every open but root's";
    RunningVelkast& first = start(velkast);
    ASSERT_TRUE(openIt(first));
    ASSERT_TRUE(sendsAndReceives(first, 1));
    switch (GetParam()) {
    case LetGo::Close:
        first.click("CLOSE"); // and it keeps running, beside the next one
        ASSERT_TRUE(first.waitForLogLine("COMPORT CLOSE"));
        first.moveAside();
        break;
    case LetGo::CloseTheWindow:
        first.closeWindow();
        ASSERT_TRUE(first.waitForExit());
        EXPECT_EQ(first.exitCode(), 0);
        EXPECT_TRUE(first.settingsContent().contains("ComName=" + port.toUtf8()));
        break;
    case LetGo::Sigkill:
        first.signal(SIGKILL);
        ASSERT_TRUE(first.waitForExit());
        break;
    }

    RunningVelkast& second = start(next);
    ASSERT_TRUE(openIt(second)) << port.toStdString() << " was not listed, or did not open; log:\n"
                                << second.log().join('\n').toStdString();
    EXPECT_TRUE(sendsAndReceives(second, 8));
    EXPECT_TRUE(second.waitForIndicator(8, lime));
}

INSTANTIATE_TEST_SUITE_P(Uart, UartAfter,
                         ::testing::Values(LetGo::Close, LetGo::CloseTheWindow, LetGo::Sigkill),
                         [](const ::testing::TestParamInfo<LetGo>& param) {
                             switch (param.param) {
                             case LetGo::Close:
                                 return "Close";
                             case LetGo::CloseTheWindow:
                                 return "CloseTheWindow";
                             case LetGo::Sigkill:
                                 return "Sigkill";
                             }
                             return "";
                         });

} // namespace
} // namespace velkast::test
