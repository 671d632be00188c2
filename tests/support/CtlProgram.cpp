/*
 * Prepares velkast-ctl in a temporary folder and turns each run of it into an Outcome a test can
 * check. The constructor copies the program and the serve module there, and settings() writes the
 * file that later runs find beside them. run() starts the program, waits for its end, collects
 * what it printed and then compares the settings file with the bytes settings() kept. A test that
 * wants a settings file therefore calls settings() before run().
 */
#include "CtlProgram.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace velkast::test {

// Text that does not parse fails the test but does not stop it: the caller gets an empty object.
QJsonObject Outcome::json() const
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
    return document.object();
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome)
{
    return out << "status " << outcome.status << "\nstdout: " << outcome.out.toStdString()
               << "\nstderr: " << outcome.err.toStdString();
}

CtlProgram::CtlProgram()
{
    // EXPECT, since gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(folder_.isValid());
    EXPECT_TRUE(QFile::copy(QStringLiteral(VELKAST_CTL_EXECUTABLE), executable()));
    EXPECT_TRUE(QFile::copy(QStringLiteral(VELKAST_SERVE_MODULE),
                            folder_.filePath(QFileInfo(QStringLiteral(VELKAST_SERVE_MODULE)).fileName())));
    // Reachable by another user, for the runs as nobody.
    QFile::setPermissions(folder_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup);
}

void CtlProgram::settings(const std::map<int, QString>& devices, const QString& remembered,
                          const QByteArray& sections)
{
    QByteArray text = "; kept by the operator\r\n";
    if (!remembered.isEmpty())
        text += "[Comport]\r\nComName=" + remembered.toUtf8() + "\r\n";
    text += "[Devices]\r\n";
    // With devices {3: "/dev/pts/3"} this writes "COM3=/dev/pts/3" and leaves the other 31 names
    // empty.
    for (int n = 1; n <= 32; ++n) {
        const auto found = devices.find(n);
        text += "COM" + QByteArray::number(n) + "=" +
                (found == devices.end() ? QByteArray() : found->second.toUtf8()) + "\r\n";
    }
    text += sections;
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Kept byte for byte, as the reference for expectSettingsUntouched().
    settings_ = text;
}

Outcome CtlProgram::run(const QStringList& arguments, bool asUser)
{
    QProcess process;
    QStringList command = QStringList{executable()} + arguments;
    if (asUser) {
        // The program's path goes in through setprivArguments, so only its own arguments stay in
        // command.
        const QString program = command.takeFirst();
        command =
            QStringList{QStringLiteral("setpriv")} + OrdinaryUserFiles::setprivArguments(program) + command;
        process.setProcessEnvironment(forNobody_.environment());
    }
    QElapsedTimer clock;
    clock.start();
    // start() takes the list by reference, so it sees it after takeFirst() has removed the
    // program.
    process.start(command.takeFirst(), command);
    // The program reads end of file on its standard input instead of waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "velkast-ctl did not end: " << arguments.join(' ').toStdString();
    }
    Outcome outcome;
    outcome.elapsed = std::chrono::milliseconds(clock.elapsed());
    // A run killed after the 60 seconds did not exit normally, so it gives -1 as a crash does.
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    expectSettingsUntouched();
    return outcome;
}

void CtlProgram::expectSettingsUntouched() const
{
    QFile file(settingsPath());
    // Without a call of settings() there must be no file, so a run that creates one fails the
    // test.
    if (!settings_) {
        EXPECT_FALSE(QFileInfo(settingsPath()).isFile());
        return;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), *settings_) << "the settings file was written";
}

} // namespace velkast::test
