/*
 * Checks how a COM number becomes a device path, first with a settings file handed to
 * deviceForPort, then through the default resolver running in a separate process. The
 * parameterized cases share one temporary settings file, written before the first of them and
 * deleted after the last. On Windows none of these tests is compiled.
 */
#include "PortDevices.h"
#include "SettingsFile.h"

#include "SerialTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velkast::serial;

namespace {

#ifndef Q_OS_WIN

struct DeviceCase {
    quint16 comNumber;
    const char* device;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would show the struct's raw bytes.
void PrintTo(const DeviceCase& c, std::ostream* out)
{
    *out << "COM" << c.comNumber;
}

// Ports the settings file below does not name fall back to the fixed table.
class DeviceForPort : public testing::TestWithParam<DeviceCase> {
protected:
    // Runs once for the whole suite, so the cases must leave the file unchanged. QFile's
    // destructor flushes and closes it on return, before a case reads it by name.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        QFile file(dir->filePath(QStringLiteral("Velkast.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Comport]\n"
                   "ComName=COM3\n"
                   "[Devices]\n"
                   "COM3=/dev/serial/by-id/usb-radio-if00-port0\n"
                   "COM5=\n"
                   "COM40=/dev/pts/7\n"
                   "[Other]\n"
                   "COM4=/dev/not-this\n");
    }
    static void TearDownTestSuite()
    {
        // Deleting the object also removes the folder from disk.
        delete dir;
        dir = nullptr;
    }
    static QString iniPath() { return dir->filePath(QStringLiteral("Velkast.ini")); }
    static inline QTemporaryDir* dir = nullptr;
};

TEST_P(DeviceForPort, FollowsTheDevicesSectionThenTheFixedTable)
{
    EXPECT_EQ(deviceForPort(GetParam().comNumber, iniPath()).toStdString(), GetParam().device);
}

// Both ends of each run in the table are taken: 1 to 8 give ttyS(n-1), 9 to 20 ttyUSB(n-9) and 21
// to 32 ttyACM(n-21), so 20 gives ttyUSB11. The numbers 0, 33 and 65535 lie outside and give an
// empty string.
INSTANTIATE_TEST_SUITE_P(Ports, DeviceForPort,
                         testing::Values(DeviceCase{0, ""}, DeviceCase{1, "/dev/ttyS0"},
                                         DeviceCase{8, "/dev/ttyS7"}, DeviceCase{9, "/dev/ttyUSB0"},
                                         DeviceCase{20, "/dev/ttyUSB11"}, DeviceCase{21, "/dev/ttyACM0"},
                                         DeviceCase{32, "/dev/ttyACM11"}, DeviceCase{33, ""},
                                         DeviceCase{65535, ""},
                                         DeviceCase{3, "/dev/serial/by-id/usb-radio-if00-port0"}, // pinned
                                         DeviceCase{5, ""},             // empty value: no device
                                         DeviceCase{40, "/dev/pts/7"},  // beyond the table
                                         DeviceCase{4, "/dev/ttyS3"})); // only "Devices" counts

TEST(DeviceForPortWithoutUsableFile, ReadsAsNoEntries)
{
    QTemporaryDir dir;
    QFile garbage(dir.filePath(QStringLiteral("garbage.ini")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The length is passed because the third byte is a NUL, where a plain C string would end. The
    // section header lacks its closing bracket, so the COM1 line under it must not count.
    garbage.write(QByteArray("\xff\xfe\x00[Devices\nCOM1=/dev/pts/1\x00\x01", 30));
    garbage.close();

    for (const QString& path :
         {dir.filePath(QStringLiteral("missing.ini")), dir.path(), garbage.fileName()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(deviceForPort(1, path), QStringLiteral("/dev/ttyS0"));
        EXPECT_EQ(deviceForPort(21, path), QStringLiteral("/dev/ttyACM0"));
    }
}

TEST(DefaultDeviceResolver, ReadsTheFileBesideTheExecutableAtEachCall)
{
    // A copy of this program in a folder of its own, whose resolver names COM7's device for each
    // line it is given; its settings file comes and goes between the questions.
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("resolver"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program));
    // Declared after folder and so destroyed before it: the copy is no longer running when its
    // folder is removed.
    QProcess resolver;
    resolver.start(program, {QString::fromLatin1(test::kResolveFlag)});
    ASSERT_TRUE(resolver.waitForStarted());
    // One question, one line back. A timeout yields an empty string, so the comparison fails after
    // 5 s instead of hanging.
    const auto ask = [&] {
        resolver.write("COM7?\n");
        return resolver.waitForReadyRead(5000) ? QString::fromUtf8(resolver.readLine()).trimmed() : QString();
    };
    EXPECT_EQ(ask(), QStringLiteral("/dev/ttyS6"));

    // The settings file takes its base name from the program, here resolver, so the two names must
    // change together.
    QFile file(folder.filePath(QStringLiteral("resolver.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Devices]\nCOM7=/dev/pts/42\n");
    // Closing flushes the text; until then the other process could find the file empty.
    file.close();
    EXPECT_EQ(ask(), QStringLiteral("/dev/pts/42"));
    file.remove();
    // The same process answers all three questions, so a path remembered from the second would
    // show here.
    EXPECT_EQ(ask(), QStringLiteral("/dev/ttyS6"));

    resolver.closeWriteChannel();
    EXPECT_TRUE(resolver.waitForFinished(5000));
}

#endif

} // namespace
