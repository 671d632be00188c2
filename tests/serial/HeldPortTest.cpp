#include "PortIo.h"
#include "PortScan.h"
#include "SerialTestSupport.h"
#include "TApdComPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

using namespace velkast::serial;
using namespace velkast::serial::test;
using namespace velkast::test;

namespace {

// What /proc tells of a process of this test binary: "process 812, serial_tests".
QString processText(qint64 pid)
{
    return QStringLiteral("process %1, %2")
        .arg(pid)
        .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15));
}

// The lock file QSerialPort and minicom take for a pseudo-terminal: /var/lock/LCK..pts_3.
QString qtLockFile(const PseudoTerminal& pty)
{
    return QStringLiteral("/var/lock/LCK..") +
           devicePath(pty).mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
}

// Lock files are the one convention kept in a shared folder, the system's: a user who may not write
// there cannot take a lock the way minicom does, and gets the reason.
QString whyNoLockFiles()
{
    const QByteArray folder = QFileInfo(QStringLiteral("/var/lock")).canonicalFilePath().toLocal8Bit();
    if (folder.isEmpty() || ::access(folder.constData(), W_OK) != 0)
        return QStringLiteral("this user may not write lock files into /var/lock");
    return {};
}

// Outcome of the scan and of an open of port 7 on `device`: the listed ports and the scan's
// left-out lines, then "opened" or the open's error.
QStringList scanAndOpen(const QString& device)
{
    DeviceMap map;
    map.devices[7] = device;
    QStringList leftOut;
    QStringList outcome = scanPorts(map.resolver(), &leftOut);
    outcome += leftOut;
    TApdComPort port(nullptr, map.resolver());
    try {
        port.setComNumber(7);
        port.setOpen(true);
        outcome << QStringLiteral("opened");
    } catch (const PortError& e) {
        outcome << QString::fromStdString(e.what());
    }
    return outcome;
}

class HeldPort : public testing::Test {
protected:
    void SetUp() override { ShowPortsInUse = true; }
    void TearDown() override { ShowPortsInUse = true; }
};

struct ConventionCase {
    const char* what;
    Hold how;
    bool namesProcess; // else only exclusive mode tells
    bool held;
};

void PrintTo(const ConventionCase& c, std::ostream* out)
{
    *out << c.what;
}

class HeldByConvention : public HeldPort, public testing::WithParamInterface<ConventionCase> {};

// Each convention another program may hold a device by keeps it out of the list and refuses the
// open, whoever runs the test; looking leaves the other program's hold as it was.
TEST_P(HeldByConvention, KeepsTheDeviceOutAndLookingLeavesTheHoldAlone)
{
    const ConventionCase& c = GetParam();
    if (c.how == Hold::LockFile) {
        if (const QString whyNot = whyNoLockFiles(); !whyNot.isEmpty())
            GTEST_SKIP() << whyNot.toStdString();
    }
    PseudoTerminal pty;
    const QString device = devicePath(pty);
    PortHolder holder(device, c.how);
    ASSERT_TRUE(holder.holds()) << holder.failure().toStdString();

    const QString why =
        QStringLiteral("COM7 (%1): held by another program (%2)")
            .arg(device, c.namesProcess ? processText(holder.pid()) : QStringLiteral("in exclusive mode"));
    const QStringList expected =
        c.held ? QStringList{why, why} : QStringList{QStringLiteral("COM7"), QStringLiteral("opened")};
    EXPECT_EQ(scanAndOpen(device), expected);
    EXPECT_TRUE(holder.intact());
}

INSTANTIATE_TEST_SUITE_P(
    Conventions, HeldByConvention,
    testing::Values(ConventionCase{"AnotherQtProgram", Hold::QSerialPort, true, true},
                    ConventionCase{"FlockAsPicocomTakesIt", Hold::Flock, true, true},
                    ConventionCase{"ExclusiveMode", Hold::ExclusiveMode, false, true},
                    ConventionCase{"LiveLockFileAsMinicomWritesIt", Hold::LockFile, true, true},
                    ConventionCase{"MerelyOpenAsCatHasIt", Hold::OpenOnly, false, false}),
    [](const auto& param) { return std::string(param.param.what); });

TEST_F(HeldPort, ALockFileOfADeadProcessHoldsNothing)
{
    if (const QString whyNot = whyNoLockFiles(); !whyNot.isEmpty())
        GTEST_SKIP() << whyNot.toStdString();
    PseudoTerminal pty;
    const QString device = devicePath(pty);
    // pid_max itself is never a process id.
    QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
    ASSERT_TRUE(pidMax.open(QIODevice::ReadOnly));
    const QByteArray deadPid = pidMax.readAll().trimmed();
    // In QLockFile's form (a Qt program that died here) and in UUCP's (minicom).
    for (const QByteArray& content : {deadPid + "\nVelkast\n" + QSysInfo::machineHostName().toUtf8() + '\n',
                                      QByteArray(10 - deadPid.size(), ' ') + deadPid + '\n'}) {
        SCOPED_TRACE(content.toStdString());
        const QString lockFile = qtLockFile(pty);
        QFile stale(lockFile);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        stale.write(content);
        stale.close();
        EXPECT_EQ(scanAndOpen(device), (QStringList{QStringLiteral("COM7"), QStringLiteral("opened")}));
        QFile::remove(lockFile);
    }
}

// While open, the port is held by all three conventions, keyed to the device itself: a second
// name of it (a link, as /dev/serial/by-id has) is the same device to this program and to others.
TEST_F(HeldPort, AnOpenPortIsHeldByEveryConventionUnderEveryName)
{
    PseudoTerminal pty;
    const QString device = devicePath(pty);
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("usb-radio-module-if00"));
    ASSERT_TRUE(QFile::link(device, link));
    DeviceMap map;
    map.devices = {{3, device}, {4, link}};
    TApdComPort port(nullptr, map.resolver());
    port.setComNumber(4); // by the link
    port.setOpen(true);

    const QString why =
        QStringLiteral("held by another program (%1)").arg(processText(QCoreApplication::applicationPid()));
    QStringList leftOut;
    EXPECT_EQ(scanPorts(map.resolver(), &leftOut), QStringList());
    EXPECT_EQ(leftOut, (QStringList{QStringLiteral("COM3 (%1): %2").arg(device, why),
                                    QStringLiteral("COM4 (%1): %2").arg(link, why)}));
    TApdComPort second(nullptr, map.resolver());
    second.setComNumber(3);
    EXPECT_THROW(second.setOpen(true), PortError);

    QFile lockFile(qtLockFile(pty));
    ASSERT_TRUE(lockFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(lockFile.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
    lockFile.close();
    EXPECT_TRUE(exclusiveMode(device));
    EXPECT_FALSE(PortHolder(device, Hold::Flock).holds());

    port.setOpen(false);
    EXPECT_FALSE(lockFile.exists());
    EXPECT_FALSE(exclusiveMode(device));
    EXPECT_TRUE(PortHolder(device, Hold::Flock).holds());
    EXPECT_TRUE(IsPortAvailable(3, map.resolver()));
}

// An operator outside the device's group gets the reason and, where joining the group would
// help, the remedy.
TEST_F(HeldPort, PermissionDeniedNamesTheGroupAndTheRemedy)
{
    const QString whyNot = whyNoOrdinaryUser();
    if (!whyNot.isEmpty())
        GTEST_SKIP() << "needs a process of an ordinary user: " << whyNot.toStdString();
    // As Debian gives serial devices: group dialout (gid 20 there), read and write for the group.
    const group* dialout = ::getgrnam("dialout");
    const gid_t gid = dialout ? dialout->gr_gid : 20;
    const QString groupName = dialout ? QStringLiteral("dialout") : QStringLiteral("20");
    struct Case {
        mode_t mode;
        QString why;
    };
    for (const Case& c :
         {Case{0660, QStringLiteral("permission denied: the device belongs to group %1; join that "
                                    "group (sudo adduser nobody %1), then log in again")
                         .arg(groupName)},
          Case{0600, QStringLiteral("permission denied (mode 0600, group %1)").arg(groupName)}}) {
        SCOPED_TRACE(c.why.toStdString());
        PseudoTerminal pty;
        const QString device = devicePath(pty);
        ASSERT_EQ(::chown(pty.devicePath().c_str(), static_cast<uid_t>(-1), gid), 0);
        ASSERT_EQ(::chmod(pty.devicePath().c_str(), c.mode), 0);
        const QString line = QStringLiteral("COM7 (%1): %2").arg(device, c.why);
        EXPECT_EQ(lookAsOrdinaryUser(device), (QStringList{line, line}));
    }
}

// What a lock file found in the lock folder does, in a lock folder of the test's own: the scan says
// what the open will do, and why, and the open does it. A stale lock that this user may remove is
// replaced; one it may not remove, one that names no process and is not yet old, and one it cannot
// read keep the port out, as they make the open fail.
TEST_F(HeldPort, ALockFileKeepsThePortOutExactlyWhenItMakesTheOpenFail)
{
    const QString whyNot = whyNoPrivateLockFolder();
    if (!whyNot.isEmpty())
        GTEST_SKIP() << whyNot.toStdString();
    QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
    ASSERT_TRUE(pidMax.open(QIODevice::ReadOnly));
    const QString dead = QString::fromLatin1(pidMax.readAll().trimmed()); // never a process id
    PseudoTerminal pty;
    const QString device = devicePath(pty);
    ASSERT_EQ(::chmod(pty.devicePath().c_str(), 0666), 0); // for nobody
    const QString lock =
        QStringLiteral("/run/lock/LCK..") + device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString opened = QStringLiteral("opened");
    const QString listed = QStringLiteral("listed COM7");
    // Left out, and the lock file left as it was.
    const auto out = [&](const QString& why) {
        const QString line = QStringLiteral("COM7 (%1): %2").arg(device, why);
        return QStringList{line, line, "lock file " + lock};
    };
    struct Case {
        const char* what;
        LockFileCase lock;
        QStringList outcome;
    };
    const QString dying = QStringLiteral("%1\\n").arg(dead, 10);
    for (const Case& c : {
             Case{
                 "a stale lock of root's, looked at by root", {dying}, {listed, opened, "lock file " + lock}},
             Case{"a stale lock of root's in the sticky folder, looked at by nobody",
                  {dying, "0644", 0, 0, "1777", true},
                  out(QStringLiteral(
                          "stale lock file %1 (process %2 has ended) cannot be removed by this user; "
                          "root can remove it")
                          .arg(lock, dead))},
             Case{"a stale lock of nobody's own",
                  {dying, "0644", 65534, 0, "1777", true},
                  {listed, opened, "lock file " + lock}},
             Case{"a lock that names no process, just written",
                  {"garbage"},
                  out(QStringLiteral(
                          "held by another program (lock file %1 names no process; it counts as stale "
                          "30 s after it was written)")
                          .arg(lock))},
             Case{"a lock that names no process, a minute old",
                  {"garbage", "0644", 0, 60},
                  {listed, opened, "lock file " + lock}},
             Case{"a lock nobody cannot read, just written",
                  {dying, "0600", 0, 0, "1777", true},
                  out(QStringLiteral("held by another program (lock file %1 cannot be read by this user)")
                          .arg(lock))},
             Case{"a lock nobody cannot read, a minute old",
                  {dying, "0600", 0, 60, "1777", true},
                  out(QStringLiteral(
                          "stale lock file %1 (it cannot be read) cannot be removed by this user; root "
                          "can remove it")
                          .arg(lock))},
             // No lock file can be made: the port is held by flock and exclusive mode alone, and no
             // lock file goes anywhere else.
             Case{"a lock folder nobody cannot write", {"", "0644", 0, 0, "0755", true}, {listed, opened}},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lookWithLockFile(device, c.lock), c.outcome);
    }
}

// On a serial port another program has open, looking never opens the device: every open raises
// DTR and RTS, which the holder has lowered. Whatever way it holds the port, even merely open, it
// is held, the process named, and its lines stay low.
TEST_F(HeldPort, ASerialPortAnotherProgramHasOpenIsNeverOpenedByLooking)
{
    // A serial port may be wired to something that its modem lines move: only the one named is used.
    const QByteArray named = qgetenv("VELKAST_UART");
    if (named.isEmpty())
        GTEST_SKIP() << "VELKAST_UART does not name a serial port this check may use";
    if (::geteuid() != 0)
        GTEST_SKIP() << "the holders' ways need root on " << named.toStdString();
    const int uart = ::open(named.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int lines = 0;
    if (uart < 0 || ::ioctl(uart, TIOCMGET, &lines) != 0) {
        if (uart >= 0)
            ::close(uart);
        GTEST_SKIP() << "no serial port with modem lines at " << named.toStdString();
    }
    // One user of the machine's UART at a time, its line settings given back.
    const int uartLock = ::open("/tmp/velkast-uart.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (::flock(uartLock, LOCK_EX | LOCK_NB) != 0) {
        ::close(uart);
        ::close(uartLock);
        GTEST_SKIP() << "another user of " << named.toStdString() << " holds /tmp/velkast-uart.lock";
    }
    termios saved{};
    ASSERT_EQ(::tcgetattr(uart, &saved), 0);
    ::close(uart);
    const QString device = QString::fromLocal8Bit(named);
    for (const Hold how : {Hold::QSerialPort, Hold::Flock, Hold::ExclusiveMode, Hold::OpenOnly}) {
        SCOPED_TRACE(static_cast<int>(how));
        PortHolder holder(device, how);
        ASSERT_TRUE(holder.holds()) << holder.failure().toStdString();
        const QString why =
            QStringLiteral("COM7 (%1): held by another program (%2)").arg(device, processText(holder.pid()));
        EXPECT_EQ(scanAndOpen(device), (QStringList{why, why}));
        EXPECT_TRUE(holder.intact()); // DTR and RTS still low, the hold as it was
    }
    const int restore = ::open(named.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(::tcsetattr(restore, TCSANOW, &saved), 0);
    ::close(restore);
    ::close(uartLock);
}

// Exclusive mode outlives a holder that is killed while the device stays open elsewhere (here the
// test's own side of the pseudo-terminal). Left by a program that no longer has the device open, it
// holds nothing for root: the port is listed with a note and opens, and closing it clears the mode.
// An ordinary user is refused by the system and is told what clears it.
TEST_F(HeldPort, ExclusiveModeLeftByAKilledHolderIsStale)
{
    PseudoTerminal pty;
    const QString device = devicePath(pty);
    PortHolder holder(device, Hold::ExclusiveMode);
    ASSERT_TRUE(holder.holds()) << holder.failure().toStdString();
    holder.kill();
    ASSERT_TRUE(exclusiveMode(device));

    // What an ordinary user is told: the kernel refuses the open, and who set the mode is unknown.
    const QString line =
        QStringLiteral("COM7 (%1): in exclusive mode, set by a program this user cannot see, "
                       "or left set by one that has ended; if no program uses the port, root "
                       "clears it by opening and closing the port once")
            .arg(device);
    if (::geteuid() != 0) {
        EXPECT_EQ(scanAndOpen(device), (QStringList{line, line}));
        return;
    }
    ASSERT_EQ(::chmod(pty.devicePath().c_str(), 0666), 0);
    if (whyNoOrdinaryUser().isEmpty()) {
        EXPECT_EQ(lookAsOrdinaryUser(device), (QStringList{line, line}));
    }
    DeviceMap map;
    map.devices[7] = device;
    QStringList leftOut;
    QStringList notes;
    EXPECT_EQ(scanPorts(map.resolver(), &leftOut, &notes), QStringList{QStringLiteral("COM7")});
    EXPECT_EQ(leftOut, QStringList());
    EXPECT_EQ(notes,
              QStringList{QStringLiteral("COM7 (%1): exclusive mode was left set by a program that has "
                                         "ended, and no program has the device open: it is used anyway, and "
                                         "closing the port here clears it")
                              .arg(device)});
    TApdComPort port(nullptr, map.resolver());
    port.setComNumber(7);
    port.setOpen(true);
    port.setOpen(false);
    EXPECT_FALSE(exclusiveMode(device));
}

} // namespace
