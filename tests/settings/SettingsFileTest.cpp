#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace velkast::settings;

namespace {

struct PathCase {
    const char* executable;
    const char* settings;
};

void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.executable;
}

class SettingsFilePathFor : public testing::TestWithParam<PathCase> {};

TEST_P(SettingsFilePathFor, ReplacesOrAppendsTheFileNamesExtension)
{
    EXPECT_EQ(settingsFilePathFor(QString::fromUtf8(GetParam().executable)).toStdString(),
              GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(Paths, SettingsFilePathFor,
                         testing::Values(PathCase{"/x/Velkast.exe", "/x/Velkast.ini"},
                                         PathCase{"/usr/bin/Velkast", "/usr/bin/Velkast.ini"},
                                         PathCase{"/opt/a.b/Velkast", "/opt/a.b/Velkast.ini"},
                                         PathCase{"/opt/a.b/Velkast.bin", "/opt/a.b/Velkast.ini"},
                                         PathCase{"/x/v.1.2", "/x/v.1.ini"},
                                         PathCase{"Velkast", "Velkast.ini"},
                                         PathCase{"./Velkast", "./Velkast.ini"}));

TEST(SettingsFilePath, LiesBesideTheRunningExecutableUnderItsName)
{
    const QFileInfo settings(settingsFilePath());
#ifdef Q_OS_WIN
    // settings_file_tests.exe: ".ini" replaces ".exe".
    EXPECT_EQ(settings.fileName().toStdString(), "settings_file_tests.ini");
    EXPECT_EQ(settings.absolutePath().toStdString(),
              QDir(QCoreApplication::applicationDirPath()).absolutePath().toStdString());
#else
    EXPECT_EQ(settings.fileName().toStdString(), "settings_file_tests.ini");
    // The folder as the kernel knows the running executable, not as Qt works it out.
    EXPECT_EQ(
        QDir(settings.absolutePath()).canonicalPath().toStdString(),
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).canonicalPath().toStdString());
#endif
}

class SettingsFile : public testing::Test {
protected:
    void put(const QByteArray& content, const QString& at = {})
    {
        QFile file(at.isEmpty() ? path : at);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }
    QByteArray content(const QString& at = {}) const
    {
        QFile file(at.isEmpty() ? path : at);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
#ifndef Q_OS_WIN
    struct stat status() const
    {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        return st;
    }
#endif
    void expectWriteRefused(const QString& value)
    {
        try {
            writeSetting(path, "Comport", "ComName", value);
            ADD_FAILURE() << "written";
        } catch (const SettingsWriteError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), path + QStringLiteral(" に書き込めません"));
        }
    }

    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("Velkast.ini"));
};

struct TextCase {
    const char* name;
    QByteArray file;
    const char* key;
    std::optional<QString> value; // none: missing
};

// A failing case is named by its name, not by a dump of its bytes.
void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.name;
}

// The bytes C3 A4 ("ä" in UTF-8) without a mark, read through the system's 8-bit code page.
#ifdef Q_OS_WIN
// Windows-1252, the ANSI code page of a Western European system and of wine.
constexpr const char16_t* eightBitReadingOfRaedio = u"/dev/serial/by-id/r\u00C3\u00A4dio";
#else
constexpr const char16_t* eightBitReadingOfRaedio = u"/dev/serial/by-id/r\u00E4dio";
#endif

class SettingsFileText : public SettingsFile, public testing::WithParamInterface<TextCase> {};

TEST_P(SettingsFileText, ReadsValuesAsTextInTheFilesEncoding)
{
    put(GetParam().file);
    const QString value = readSetting(path, "Devices", GetParam().key);
    if (GetParam().value) {
        EXPECT_FALSE(value.isNull());
        EXPECT_EQ(value, *GetParam().value);
    } else {
        EXPECT_TRUE(value.isNull()) << value.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileText,
    testing::Values(
        // Without a mark: the system's 8-bit encoding (UTF-8 on Linux, the ANSI code page on Windows).
        TextCase{"Utf8PathWithoutMark",
                 "[Devices]\nCOM1=/dev/serial/by-id/r\xC3\xA4"
                 "dio\n",
                 "COM1", QString::fromUtf16(eightBitReadingOfRaedio)},
        TextCase{"EmptyValueIsAValue", "[Devices]\nCOM1=\n", "COM1", QString()},
        TextCase{"MissingKey", "[Devices]\nCOM1=\n", "COM2", std::nullopt},
        TextCase{"Utf8Mark", "\xEF\xBB\xBF[Devices]\r\nCOM1=/dev/\xE3\x82\xB7\r\n", "COM1",
                 QString::fromUtf8("/dev/\xE3\x82\xB7")},
        TextCase{"Utf16",
                 QByteArray("\xFF\xFE[\0D\0e\0v\0i\0c\0e\0s\0]\0\n\0C\0O\0M\0001\0=\0/\0\xB7\x30\n\0", 38),
                 "COM1", QString::fromUtf8("/\xE3\x82\xB7")}),
    [](const auto& param) { return param.param.name; });

TEST_F(SettingsFile, AValueWrittenIntoAUtf16FileIsUtf16)
{
    const QByteArray before("\xFF\xFE[\0C\0o\0m\0p\0o\0r\0t\0]\0\r\0\n\0", 24);
    put(before);
    writeSetting(path, "Comport", "ComName", QString::fromUtf8("COM\xE3\x82\xB7"));
    EXPECT_EQ(content(), before + QByteArray("C\0o\0m\0N\0a\0m\0e\0=\0C\0O\0M\0\xB7\x30\r\0\n\0", 28));
    EXPECT_EQ(readSetting(path, "Comport", "ComName"), QString::fromUtf8("COM\xE3\x82\xB7"));
}

#ifndef Q_OS_WIN

TEST_F(SettingsFile, ANewFileHasTheModeOfANewFileAndOnlyTheValue)
{
    const mode_t mask = ::umask(022);
    writeSetting(path, "Comport", "ComName", QStringLiteral("COM3"));
    ::umask(mask);
    EXPECT_EQ(content(), "[Comport]\nComName=COM3\n");
    EXPECT_EQ(status().st_mode & 07777, 0644u);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Velkast.ini"});
}

TEST_F(SettingsFile, ReplacedBesideKeepingOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs the superuser";
    put("[Comport]\r\nComName=COM1\r\n");
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const ino_t before = status().st_ino;
    writeSetting(path, "Comport", "ComName", QStringLiteral("COM2"));
    const struct stat after = status();
    EXPECT_EQ(content(), "[Comport]\r\nComName=COM2\r\n");
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before); // a new file renamed over the old one
}

TEST_F(SettingsFile, AFileWithoutAnyWriteBitIsNotWrittenEvenByTheSuperuser)
{
    put("[Comport]\nComName=COM1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    expectWriteRefused(QStringLiteral("COM2"));
    EXPECT_EQ(content(), "[Comport]\nComName=COM1\n");
    // Holding the value already, it needs no write and nothing is reported.
    EXPECT_NO_THROW(writeSetting(path, "Comport", "ComName", QStringLiteral("COM1")));
}

TEST_F(SettingsFile, AFolderInPlaceOfTheFileIsReported)
{
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_TRUE(readSetting(path, "Comport", "ComName").isNull());
    expectWriteRefused(QStringLiteral("COM2"));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST_F(SettingsFile, ALinkStaysALinkAndEveryNameSeesTheValue)
{
    const QString target = folder.filePath(QStringLiteral("real.ini"));
    const QString second = folder.filePath(QStringLiteral("second-name.ini"));
    put("[Comport]\nComName=COM1\n", target);
    ASSERT_TRUE(QFile::link(target, path));
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()), 0);
    writeSetting(path, "Comport", "ComName", QStringLiteral("COM2"));
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(content(target), "[Comport]\nComName=COM2\n");
    EXPECT_EQ(content(second), "[Comport]\nComName=COM2\n");
}

#endif

} // namespace
