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

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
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

// Each convention another program may hold a device by keeps it out of the list and refuses the
// open, whoever runs the test; looking leaves the other program's hold as it was.
TEST_F(HeldPort, EachConventionKeepsTheDeviceOutAndLookingLeavesTheHoldAlone)
{
    struct Case {
        const char* what;
        Hold how;
        bool namesProcess; // else only exclusive mode tells
        bool held;
    };
    for (const Case& c : {Case{"another Qt program", Hold::QSerialPort, true, true},
                          Case{"flock (picocom)", Hold::Flock, true, true},
                          Case{"exclusive mode", Hold::ExclusiveMode, false, true},
                          Case{"live lock file (minicom)", Hold::LockFile, true, true},
                          Case{"merely open (cat)", Hold::OpenOnly, false, false}}) {
        SCOPED_TRACE(c.what);
        if (c.how == Hold::LockFile && !whyNoLockFiles().isEmpty()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": " << whyNoLockFiles().toStdString() << '\n';
            continue;
        }
        PseudoTerminal pty;
        const QString device = devicePath(pty);
        PortHolder holder(device, c.how);
        ASSERT_TRUE(holder.holds()) << holder.failure().toStdString();

        const QString why = QStringLiteral("COM7 (%1): held by another program (%2)")
                                .arg(device, c.namesProcess ? processText(holder.pid())
                                                            : QStringLiteral("in exclusive mode"));
        const QStringList expected =
            c.held ? QStringList{why, why} : QStringList{QStringLiteral("COM7"), QStringLiteral("opened")};
        EXPECT_EQ(scanAndOpen(device), expected);
        EXPECT_TRUE(holder.intact());
    }
}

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

} // namespace
