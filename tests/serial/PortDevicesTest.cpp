#include "PortDevices.h"
#include "SettingsFile.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velkast::serial;

namespace {

#ifndef Q_OS_WIN

struct DeviceCase {
    quint16 comNumber;
    const char* device;
};

void PrintTo(const DeviceCase& c, std::ostream* out)
{
    *out << "COM" << c.comNumber;
}

// Ports the settings file below does not name fall back to the fixed table.
class DeviceForPort : public testing::TestWithParam<DeviceCase> {
protected:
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
    // The test binary's own settings file, in the build tree.
    QFile file(velkast::settings::settingsFilePath());
    file.remove();
    const auto cleanUp = qScopeGuard([&] { file.remove(); });
    const DeviceResolver devices = defaultDeviceResolver();
    EXPECT_EQ(devices(7), QStringLiteral("/dev/ttyS6"));

    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Devices]\nCOM7=/dev/pts/42\n");
    file.close();
    EXPECT_EQ(devices(7), QStringLiteral("/dev/pts/42"));
    file.remove();
    EXPECT_EQ(devices(7), QStringLiteral("/dev/ttyS6"));
}

#endif

} // namespace
