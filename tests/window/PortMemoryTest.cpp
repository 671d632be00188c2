#include "WindowFixture.h"

#include "PortSetting.h"
#include "SerialTestSupport.h"

#include <QDir>
#include <QFile>

#include <optional>

namespace velkast::test {
namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

struct MemoryCase {
    const char* name;
    std::optional<QByteArray> file; // none: no settings file
    QString selectedAtStart;
    QString storedAtExit;
};

// A failing case is named by its name, not by a dump of its bytes.
void PrintTo(const MemoryCase& c, std::ostream* out)
{
    *out << c.name;
}

class PortMemory : public WindowFixture {};
class PortMemoryCases : public PortMemory, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(PortMemoryCases, SelectsTheRememberedPortAndStoresTheSelectionAtExit)
{
    if (GetParam().file)
        writeFile(iniPath, *GetParam().file);
    start();
    EXPECT_EQ(selector()->currentText(), GetParam().selectedAtStart);
    EXPECT_TRUE(log().isEmpty());
    form.reset();
    EXPECT_EQ(readPortSetting(iniPath), GetParam().storedAtExit);
    EXPECT_FALSE(velkast::settings::readSetting(iniPath, "Comport", "ComName").isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Files, PortMemoryCases,
    ::testing::Values(
        MemoryCase{"NoFile", std::nullopt, "", ""},
        MemoryCase{"StoredAndListed", "[Comport]\nComName=COM3\n", "COM3", "COM3"},
        MemoryCase{"ComparedCaseSensitively", "[Comport]\nComName=com3\n", "", ""},
        MemoryCase{"StoredButNotListedIsEmptiedAtExit", "[Comport]\nComName=COM7\n", "", ""},
        MemoryCase{"SectionAndKeyFoundWhateverTheirCase", "[comport]\ncomname=COM5\n", "COM5", "COM5"},
        MemoryCase{
            "Utf16",
            QByteArray("\xff\xfe[\0C\0o\0m\0p\0o\0r\0t\0]\0\n\0C\0o\0m\0N\0a\0m\0e\0=\0C\0O\0M\0\x33\0", 46),
            "COM3", "COM3"},
        MemoryCase{"GarbageBytes", QByteArray("\xff\xfe\x00\x01[Com\x80port\n=\n[", 16), "", ""},
        MemoryCase{"HugeLine", QByteArray(8 << 20, 'x'), "", ""}),
    [](const auto& param) { return param.param.name; });

TEST_F(PortMemory, KeepsEveryOtherSectionKeyAndComment)
{
    const QByteArray original = "; set up for the north yard\n"
                                "[Devices]\n"
                                "COM9=/dev/serial/by-id/usb-radio\n"
                                "[Comport]\n"
                                "; the last port used\n"
                                "ComName=COM3\n"
                                "Extra=kept\n";
    writeFile(iniPath, original);
    start();
    select("COM5");
    form.reset();

    QByteArray expected = original;
    expected.replace("ComName=COM3", "ComName=COM5");
    EXPECT_EQ(contentOf(iniPath), expected);
}

// Without a map of its own the window maps its ports by the settings file's [Devices] section; the
// start reads the file once for the map and the remembered port together, and OPEN reads the map
// again, so an edit made meanwhile counts.
TEST_F(PortMemory, TheStartReadsTheSettingsFileOnceAndOpenReadsItsMapAgain)
{
    QByteArray file = "[Comport]\nComName=COM12\n[Devices]\n";
    for (int n = 1; n <= 32; ++n) // no other device, the machine's own serial ports included
        file +=
            "COM" + QByteArray::number(n) + "=" + (n == 12 ? devicePath(com3).toUtf8() : QByteArray()) + '\n';
    writeFile(iniPath, file);
    serial::test::OpenCounter reads(iniPath);
    form = std::make_unique<TForm4>(nullptr, iniPath);
    EXPECT_EQ(reads.take().opens, 1);
    EXPECT_EQ(selector()->count(), 1);
    EXPECT_EQ(selector()->currentText(), "COM12");

    QByteArray edited = file;
    edited.replace(devicePath(com3).toUtf8(), devicePath(com5).toUtf8());
    writeFile(iniPath, edited);
    reads.take();
    const int onCom3 = serial::test::descriptorsOn(devicePath(com3));
    const int onCom5 = serial::test::descriptorsOn(devicePath(com5));
    click(QStringLiteral("Button1"));
    ASSERT_TRUE(portOpen());
    EXPECT_EQ(reads.take().opens, 1);
    EXPECT_GT(serial::test::descriptorsOn(devicePath(com5)), onCom5);
    EXPECT_EQ(serial::test::descriptorsOn(devicePath(com3)), onCom3);
}

TEST_F(PortMemory, ChoosingAPortCountsWithoutOpeningIt)
{
    start();
    select("COM5");
    form.reset();
    EXPECT_EQ(readPortSetting(iniPath), "COM5");
}

TEST_F(PortMemory, AFolderInPlaceOfTheFileReadsAsEmptyAndIsReportedAtExit)
{
    ASSERT_TRUE(QDir().mkdir(iniPath));
    start();
    EXPECT_EQ(selector()->currentIndex(), -1);
    select("COM3");
    MessageBoxCatcher boxes;
    form.reset();
    EXPECT_EQ(boxes.texts, QStringList{iniPath + QStringLiteral(" に書き込めません")});
    EXPECT_TRUE(QFileInfo(iniPath).isDir());
}

TEST_F(PortMemory, AFolderThatCannotBeWrittenGivesTheMessage)
{
    // A path below a plain file can be written by nobody, root included.
    writeFile(folder.filePath("plain"), "x");
    iniPath = folder.filePath("plain/Velkast.ini");
    start();
    MessageBoxCatcher boxes;
    form.reset();
    EXPECT_EQ(boxes.texts, QStringList{iniPath + QStringLiteral(" に書き込めません")});
}

TEST_F(PortMemory, ClosingWithThePortOpenStoresThePortAndLogsNothing)
{
    start();
    openCom3();
    // The whole log whenever it gets a line from here on, until the window is gone.
    std::string logged;
    LogView* memo = this->memo();
    QObject::connect(memo, &LogView::textChanged, memo,
                     [&, memo] { logged = memo->toPlainText().toStdString(); });
    form.reset();
    EXPECT_EQ(logged, "");
    EXPECT_EQ(readPortSetting(iniPath), "COM3");
    // The port was closed as the window went: the line can be opened again.
    start();
    EXPECT_EQ(selector()->currentText(), "COM3");
    openCom3();
}

} // namespace
} // namespace velkast::test
