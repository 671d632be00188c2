#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

struct LinkCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links; // name -> target, in the folder
    const char* written;                                    // the file that gets the value; none: refused
};

class SettingsFileLinks : public SettingsFile, public testing::WithParamInterface<LinkCase> {};

// A chain of links is followed to its end like one link, and every link stays a link; links that
// loop are a failed write and stay as they were.
TEST_P(SettingsFileLinks, AreFollowedToTheirEndAndNeverReplaced)
{
    const LinkCase& c = GetParam();
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("deep/er")));
    if (c.written && QByteArray(c.written) == "end.ini")
        put("[Comport]\nComName=COM1\n", folder.filePath(QStringLiteral("end.ini")));
    for (const auto& [name, target] : c.links)
        ASSERT_TRUE(QFile::link(QString::fromUtf8(target), folder.filePath(QString::fromUtf8(name))));
    if (c.written) {
        writeSetting(path, "Comport", "ComName", QStringLiteral("COM2"));
        EXPECT_EQ(readSetting(folder.filePath(QString::fromUtf8(c.written)), "Comport", "ComName"),
                  QStringLiteral("COM2"));
        EXPECT_EQ(readSetting(path, "Comport", "ComName"), QStringLiteral("COM2"));
    } else {
        expectWriteRefused(QStringLiteral("COM2"));
    }
    for (const auto& [name, target] : c.links)
        EXPECT_TRUE(QFileInfo(folder.filePath(QString::fromUtf8(name))).isSymLink()) << name;
    const QStringList besides = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : besides)
        EXPECT_FALSE(entry.startsWith(QLatin1Char('.'))) << entry.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileLinks,
    testing::Values(LinkCase{"ChainToAFile", {{"Velkast.ini", "a.ini"}, {"a.ini", "end.ini"}}, "end.ini"},
                    // As the system follows it: sub/.. is deep, not the folder itself.
                    LinkCase{"ChainToNothingMakesTheLastTarget",
                             {{"Velkast.ini", "a.ini"}, {"a.ini", "sub/../b.ini"}, {"sub", "deep/er"}},
                             "deep/b.ini"},
                    LinkCase{"LinkToItself", {{"Velkast.ini", "Velkast.ini"}}, nullptr},
                    LinkCase{"LoopOfTwo", {{"Velkast.ini", "a.ini"}, {"a.ini", "Velkast.ini"}}, nullptr}),
    [](const auto& param) { return param.param.name; });

// A write killed midway leaves a file beside; the next write removes it, when its process is gone
// and the name is this program's own, and nothing else.
TEST_F(SettingsFile, AFileLeftBesideByAKilledWriteIsRemovedAndNothingElse)
{
    QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
    ASSERT_TRUE(pidMax.open(QIODevice::ReadOnly));
    const QString dead = QString::fromLatin1(pidMax.readAll().trimmed()); // never a process id
    const QString leftover = QStringLiteral(".Velkast.ini.%1.0").arg(dead);
    const QStringList kept{QStringLiteral(".Velkast.ini.1.0"), // a live process (init)
                           QStringLiteral(".Velkast.ini.%1.0.bak").arg(dead),
                           QStringLiteral(".Velkast.ini.%1.x").arg(dead),
                           QStringLiteral(".Other.ini.%1.0").arg(dead)};
    for (const QString& name : kept + QStringList{leftover})
        put("left", folder.filePath(name));
    put("[Comport]\nComName=COM1\n");
    writeSetting(path, "Comport", "ComName", QStringLiteral("COM2"));
    EXPECT_EQ(content(), "[Comport]\nComName=COM2\n");
    QStringList expected = kept + QStringList{QStringLiteral("Velkast.ini")};
    expected.sort();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

QByteArray attribute(const QString& path, const char* name)
{
    QByteArray value(4096, '\0');
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name, value.data(), 4096);
    return size < 0 ? QByteArray("<none>") : value.left(size);
}

// What the file carries beyond owner, group and mode survives a write: its access control list
// and its extended attributes. The mode stays as it was, its group bits included (with an access
// control list they are the list's mask).
TEST_F(SettingsFile, AccessControlListAndAttributesSurviveAndTheModeNeverWidens)
{
    put("[Comport]\nComName=COM1\n");
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    if (::setxattr(native.constData(), "user.note", "north yard", 10, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes: "
                     << std::strerror(errno);
    const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
    if (setfacl.isEmpty())
        GTEST_SKIP() << "setfacl (Debian package acl) is missing";
    ASSERT_EQ(QProcess::execute(setfacl, {QStringLiteral("-m"), QStringLiteral("u:65534:rw,m::r"), path}), 0);
    const QByteArray acl = attribute(path, "system.posix_acl_access");
    ASSERT_NE(acl, "<none>");
    const mode_t mode = status().st_mode & 07777;
    ASSERT_EQ(mode, 0640u);

    writeSetting(path, "Comport", "ComName", QStringLiteral("COM2"));
    EXPECT_EQ(content(), "[Comport]\nComName=COM2\n");
    EXPECT_EQ(status().st_mode & 07777, mode);
    EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(path, "user.note"), "north yard");
}

// A file with a second name is written in place: growing and shrinking leave exactly the new text.
TEST_F(SettingsFile, InPlaceTheNewTextIsExactWhetherLongerOrShorter)
{
    const QString second = folder.filePath(QStringLiteral("second-name.ini"));
    put("[Comport]\nComName=COM1\n; tail\n");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()), 0);
    writeSetting(path, "Comport", "ComName", QStringLiteral("/dev/serial/by-id/usb-radio"));
    EXPECT_EQ(content(second), "[Comport]\nComName=/dev/serial/by-id/usb-radio\n; tail\n");
    writeSetting(path, "Comport", "ComName", QString());
    EXPECT_EQ(content(second), "[Comport]\nComName=\n; tail\n");
    EXPECT_EQ(status().st_nlink, 2u);
}

// Two copies writing the same file in place at once (it has a second name) take turns by the file's
// lock: a writer waits while another copy holds it, what either reads is one whole file, and the file
// at the end is one of theirs, never a mix.
TEST_F(SettingsFile, TwoWritersInPlaceNeverMixTheirFiles)
{
    const QStringList values[] = {{QStringLiteral("COM1"), QStringLiteral("COM2")},
                                  {QStringLiteral("/dev/serial/by-id/usb-radio-module-if00"),
                                   QStringLiteral("/dev/serial/by-id/usb-radio-module-if01")}};
    const auto fileWith = [](const QString& value) {
        return "[Comport]\nComName=" + value.toUtf8() + "\n; tail\n";
    };
    put(fileWith(values[0][0]));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(),
                     QFile::encodeName(folder.filePath(QStringLiteral("second-name.ini"))).constData()),
              0);

    // Locked here as a copy of this program that is reading the file locks it: the writer waits, for
    // well under the time it waits at most, and writes once the lock is let go.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(reader.handle(), LOCK_SH), 0);
    const pid_t waiting = ::fork();
    if (waiting == 0) {
        try {
            writeSetting(path, "Comport", "ComName", values[1][0]);
        } catch (const SettingsWriteError&) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    // Looked at without reaping the writer, so that its status stays for the wait below.
    const auto hasEnded = [waiting] {
        siginfo_t ended{};
        return ::waitid(P_PID, static_cast<id_t>(waiting), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               ended.si_pid == waiting;
    };
    bool waits = true;
    for (int poll = 0; poll < 20 && waits; ++poll) {
        ::usleep(50'000);
        waits = content() == fileWith(values[0][0]) && !hasEnded();
    }
    EXPECT_TRUE(waits) << "the writer did not wait for the lock: " << content().toStdString();
    ASSERT_EQ(::flock(reader.handle(), LOCK_UN), 0);
    reader.close();
    int waited = -1;
    ASSERT_EQ(::waitpid(waiting, &waited, 0), waiting);
    EXPECT_TRUE(WIFEXITED(waited) && WEXITSTATUS(waited) == 0) << "the writer failed: " << waited;
    EXPECT_EQ(content(), fileWith(values[1][0]));
    put(fileWith(values[0][0]));

    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> writers;
    for (const QStringList& mine : values) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(start[1]);
            char go;
            [[maybe_unused]] const ssize_t n = ::read(start[0], &go, 1); // both start together
            for (int i = 0; i < 300; ++i) {
                try {
                    writeSetting(path, "Comport", "ComName", mine[i % 2]);
                } catch (const SettingsWriteError&) {
                    ::_exit(2);
                }
                const QString seen = readSetting(path, "Comport", "ComName");
                if (!values[0].contains(seen) && !values[1].contains(seen))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        writers.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t writer : writers) {
        int status = -1;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a writer saw a mixed file or failed: " << status;
    }
    const QByteArray last = content();
    EXPECT_TRUE(last == fileWith(values[0][1]) || last == fileWith(values[1][1])) << last.toStdString();
}

// Runs `body` in a child process with a mount namespace of its own, in which `folder` is a new
// tmpfs mounted with `options`; what the body returns comes back, or why it could not run.
QByteArray onPrivateTmpfs(const QString& folder, const char* options, const std::function<QByteArray()>& body)
{
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        QByteArray said;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options) != 0)
            said = "no private tmpfs: " + QByteArray(std::strerror(errno));
        else
            said = body();
        [[maybe_unused]] const ssize_t n =
            ::write(out[1], said.constData(), static_cast<size_t>(said.size()));
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            said.append(buffer, n);
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

// Fills the file system: its blocks and, when asked, its inodes.
void fill(const QString& folder, bool inodes)
{
    const int fd =
        ::open(QFile::encodeName(folder + QStringLiteral("/blocks")).constData(), O_WRONLY | O_CREAT, 0644);
    const QByteArray block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.constData(), static_cast<size_t>(block.size())) > 0) {
    }
    ::close(fd);
    for (int i = 0; inodes && i < 10000; ++i) {
        const int inode = ::open(QFile::encodeName(folder + QStringLiteral("/inode%1").arg(i)).constData(),
                                 O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (inode < 0)
            break;
        ::close(inode);
    }
}

struct FullDiskCase {
    const char* name;
    bool secondLink; // written in place
    bool noInodes;   // else only the blocks are full
};

class SettingsFileOnAFullDisk : public SettingsFile, public testing::WithParamInterface<FullDiskCase> {};

// A write that does not fit is reported and leaves the old file whole, byte for byte, with no
// file of ours left beside it. The old file fills its last block, so the longer value needs one
// more.
TEST_P(SettingsFileOnAFullDisk, IsReportedAndLeavesTheOldFileWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small tmpfs in a mount namespace of its own needs the superuser";
    const FullDiskCase& c = GetParam();
    const QByteArray head = "[Comport]\nComName=COM1\n";
    const QByteArray old = head + QByteArray(4096 - head.size() - 1, ';') + '\n';
    const QByteArray said = onPrivateTmpfs(folder.path(), "size=64k,nr_inodes=16", [&]() -> QByteArray {
        put(old);
        if (c.secondLink && ::link(QFile::encodeName(path).constData(),
                                   QFile::encodeName(path + QStringLiteral(".2")).constData()) != 0)
            return "no second link";
        fill(folder.path(), c.noInodes);
        QByteArray outcome;
        try {
            writeSetting(path, "Comport", "ComName", QStringLiteral("/dev/serial/by-id/usb-radio"));
            outcome = "written";
        } catch (const SettingsWriteError& error) {
            outcome = error.what();
        }
        outcome += content() == old ? " / old file whole" : " / old file changed";
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            if (name.startsWith(QLatin1Char('.')))
                outcome += " / left beside: " + name.toUtf8();
        return outcome;
    });
    EXPECT_EQ(said.toStdString(),
              (path + QStringLiteral(" に書き込めません / old file whole")).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileOnAFullDisk,
                         testing::Values(FullDiskCase{"NoInodeForTheFileBeside", false, true},
                                         FullDiskCase{"NoBlockForTheFileBeside", false, false},
                                         FullDiskCase{"NoBlockInPlace", true, false},
                                         FullDiskCase{"NoInodeNoBlockInPlace", true, true}),
                         [](const auto& param) { return param.param.name; });

#endif

} // namespace
