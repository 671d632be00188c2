// The settings file as the real program leaves it at exit: its owner and mode, the error report
// when it cannot be written, and a save when the program is ended by a signal.
#include "PseudoTerminal.h"
#include "RunningVelkast.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace velkast::test {
namespace {

constexpr uid_t nobody = 65534;

bool setOwnerAndMode(const QString& path, uid_t owner, mode_t mode)
{
    // The owner's number is used for the group too, which is why the tests compare both with the
    // same value.
    const QByteArray native = QFile::encodeName(path);
    return ::chown(native.constData(), owner, owner) == 0 && ::chmod(native.constData(), mode) == 0;
}

struct stat statusOf(const QString& path)
{
    // If stat fails, the zeroed struct is returned. Its mode 0 matches none of the cases, so a
    // file that has vanished still fails the test.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// COM9 is not listed, so every exit below stores an empty ComName.
const QByteArray remembersCom9 = "; kept\r\n[Comport]\r\nComName=COM9\r\n[Notes]\r\nWho=operator";
// Differs from remembersCom9 in the four characters COM9 alone: the comment, the CR LF endings and
// the missing line end after the last line must survive the save.
const QByteArray storesEmpty = "; kept\r\n[Comport]\r\nComName=\r\n[Notes]\r\nWho=operator";

// The file's owner and mode are set before the start and expected again after the exit. The folder
// belongs to the superuser in each case, so folderMode decides whether nobody may create a file in
// it: not with 0755, but with 0777.
struct OwnerCase {
    const char* name;
    bool asOrdinaryUser;
    uid_t fileOwner;
    mode_t fileMode;
    mode_t folderMode;
};

// A failing case is named by its name, not by a dump of its bytes.
void PrintTo(const OwnerCase& c, std::ostream* out)
{
    *out << c.name;
}

class SettingsFileAtExit : public testing::TestWithParam<OwnerCase> {};

TEST_P(SettingsFileAtExit, KeepsItsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners and other users need the superuser";
    const OwnerCase& c = GetParam();
    RunningVelkast velkast({remembersCom9, c.asOrdinaryUser, [&](const QString& folder) {
                                // An ASSERT in here leaves only the lambda: the test is marked as
                                // failed, but the constructor goes on and starts the program.
                                ASSERT_TRUE(
                                    setOwnerAndMode(folder + "/Velkast.ini", c.fileOwner, c.fileMode));
                                ASSERT_TRUE(setOwnerAndMode(folder, 0, c.folderMode));
                            }});
    velkast.closeWindow();
    // The file is stored on the way out, so it may be read only after the process has ended.
    ASSERT_TRUE(velkast.waitForExit());
    EXPECT_EQ(velkast.exitCode(), 0);
    EXPECT_EQ(velkast.settingsContent(), storesEmpty);
    const struct stat after = statusOf(velkast.settingsPath());
    EXPECT_EQ(after.st_uid, c.fileOwner);
    EXPECT_EQ(after.st_gid, c.fileOwner);
    // st_mode holds the file type as well: a regular file of mode 0640 has 0100640, and the mask
    // leaves 0640.
    EXPECT_EQ(after.st_mode & 07777, c.fileMode);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, SettingsFileAtExit,
    testing::Values(
        // Replaced beside, given back to its owner.
        OwnerCase{"NobodysFileWrittenByTheSuperuser", false, nobody, 0640, 0755},
        // The folder is not nobody's: written in place.
        OwnerCase{"OwnFileInAFolderOfAnother", true, nobody, 0600, 0755},
        // Nobody may write the file and the folder, but may not give a new file to its owner.
        OwnerCase{"AnothersWritableFileInAWritableFolder", true, 0, 0666, 0777}),
    [](const auto& param) { return param.param.name; });

// prepare must leave the folder in a state in which the settings cannot be saved. It is a function
// and not a pair of modes, as some cases remove the file or put a folder in its place.
struct FailureCase {
    const char* name;
    bool asOrdinaryUser;
    std::function<void(const QString& folder)> prepare;
    bool bySignal; // else the window manager's close button
};

// A failing case is named by its name, not by a dump of its bytes.
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedWrite : public testing::TestWithParam<FailureCase> {};

TEST_P(FailedWrite, IsReportedAndTheProgramThenEndsNormally)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners and other users need the superuser";
    const FailureCase& c = GetParam();
    RunningVelkast velkast({remembersCom9, c.asOrdinaryUser, c.prepare});
    // Read by the test as the superuser, so even a file of mode 0200 gives its bytes. The program
    // is up but has not been asked to end, so this is what prepare left behind; it is empty where
    // there is no file.
    const QByteArray before = velkast.settingsContent();
    if (c.bySignal)
        velkast.signal(SIGTERM);
    else
        velkast.closeWindow();
    // The box holds up the exit, so it has to be answered before the wait for the end.
    EXPECT_TRUE(velkast.answerMessageBox());
    ASSERT_TRUE(velkast.waitForExit());
    EXPECT_TRUE(velkast.exitedNormally());
    EXPECT_EQ(velkast.exitCode(), 0);
    EXPECT_EQ(velkast.settingsContent(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailedWrite,
    testing::Values(FailureCase{"NoFileInAFolderAnOrdinaryUserCannotWrite", true,
                                [](const QString& folder) {
                                    // The folder stays as the constructor left it, 0755 and not
                                    // nobody's, so no new file can be created there.
                                    ASSERT_TRUE(QFile::remove(folder + "/Velkast.ini"));
                                },
                                false},
                    FailureCase{"AnothersFileInAFolderAnOrdinaryUserCannotWrite", true,
                                [](const QString& folder) {
                                    ASSERT_TRUE(setOwnerAndMode(folder + "/Velkast.ini", 0, 0644));
                                },
                                true},
                    FailureCase{"AFileThatCannotBeReadIsNeverWritten", true,
                                [](const QString& folder) {
                                    // Nobody may write this file and owns the folder, so writing
                                    // would be possible; only the failed read can keep the program
                                    // from replacing contents it never saw.
                                    ASSERT_TRUE(setOwnerAndMode(folder + "/Velkast.ini", nobody, 0200));
                                    ASSERT_TRUE(setOwnerAndMode(folder, nobody, 0755));
                                },
                                false},
                    FailureCase{"AReadOnlyFileEvenForTheSuperuser", false,
                                [](const QString& folder) {
                                    // The superuser is not stopped by the permission bits 0444, so
                                    // the program has to refuse by itself for this case to pass.
                                    ASSERT_TRUE(setOwnerAndMode(folder + "/Velkast.ini", 0, 0444));
                                },
                                false},
                    FailureCase{"AFolderInPlaceOfTheFile", false,
                                [](const QString& folder) {
                                    // The file has to go first, as mkdir fails while the name is
                                    // taken.
                                    ASSERT_TRUE(QFile::remove(folder + "/Velkast.ini"));
                                    ASSERT_TRUE(QDir(folder).mkdir("Velkast.ini"));
                                },
                                false}),
    [](const auto& param) { return param.param.name; });

TEST(FailedWriteReport, ASecondSignalEndsTheExitItHoldsUp)
{
    // A folder in the file's place stops the save for any user, so this test needs no superuser
    // and does not skip.
    RunningVelkast velkast({remembersCom9, false, [](const QString& folder) {
                                ASSERT_TRUE(QFile::remove(folder + "/Velkast.ini"));
                                ASSERT_TRUE(QDir(folder).mkdir("Velkast.ini"));
                            }});
    velkast.signal(SIGTERM);
    // The box is awaited but not answered, so that the second signal meets an exit already held up
    // by it.
    ASSERT_TRUE(velkast.waitForMessageBox());
    velkast.signal(SIGTERM);
    ASSERT_TRUE(velkast.waitForExit());
    // A process killed by an unhandled SIGTERM would count as crashed, so this tells an orderly
    // exit from a death by the signal.
    EXPECT_TRUE(velkast.exitedNormally());
    EXPECT_EQ(velkast.exitCode(), 0);
}

class EndedBySignal : public testing::TestWithParam<int> {};

TEST_P(EndedBySignal, StoresTheChosenPortWithThePortOpen)
{
    // Declared before the program so that it is destroyed after it: the device outlives the
    // process that has it open.
    PseudoTerminal module;
    RunningVelkast velkast("[Devices]\nCOM1=" + QByteArray::fromStdString(module.devicePath()) +
                           "\n[Comport]\nComName=COM9\n");
    // COM9 is not among the devices, so nothing is selected at the start and COM1 is a choice made
    // in this run, which the save must then pick up.
    velkast.chooseFirstPort();
    velkast.click("OPEN");
    // Makes sure that the port is open when the signal arrives, and not only that the click was
    // sent.
    ASSERT_TRUE(velkast.waitForLogLine("COMPORT OPEN OK"));
    velkast.signal(GetParam());
    ASSERT_TRUE(velkast.waitForExit());
    EXPECT_TRUE(velkast.exitedNormally());
    EXPECT_EQ(velkast.exitCode(), 0);
    EXPECT_EQ(velkast.settingsContent(), "[Devices]\nCOM1=" + QByteArray::fromStdString(module.devicePath()) +
                                             "\n[Comport]\nComName=COM1\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& param) {
                             return param.param == SIGTERM ? "Term" : param.param == SIGINT ? "Int" : "Hup";
                         });

} // namespace
} // namespace velkast::test
