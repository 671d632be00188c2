/*
 * Prepares what a root-run test needs to start a program as uid and gid 65534. The constructor
 * opens a temporary folder to everyone, and copy() puts files into it. environment() rewrites
 * LSAN_OPTIONS to name such a copy, and setprivArguments() builds the command line that drops the
 * rights. The copies live as long as the object's QTemporaryDir, so the object must outlast the
 * program it serves.
 */
#include "OrdinaryUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <stdexcept>
#include <unistd.h>

namespace velkast::test {

QString whyNoOrdinaryUser()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can start a process as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv (util-linux) is missing");
    return {};
}

OrdinaryUserFiles::OrdinaryUserFiles(const QString& parent)
    : folder_(parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/velkast-XXXXXX")
                               : parent + QStringLiteral("/velkast-XXXXXX"))
{
    // QTemporaryDir makes its folder for the owner alone. Mode 0755 lets others enter and read,
    // while only the owner can add files.
    constexpr auto everyoneEnters = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    if (!folder_.isValid() || !QFile::setPermissions(folder_.path(), everyoneEnters))
        throw std::runtime_error("cannot make a folder for the ordinary user");
}

QString OrdinaryUserFiles::copy(const QString& file)
{
    // Only the file name is kept, so two sources with the same name share one target and the later
    // copy replaces the earlier.
    const QString target = folder_.filePath(QFileInfo(file).fileName());
    QFile::remove(target); // a copy made for an earlier run is made again
    constexpr auto everyoneRuns = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    if (!QFile::copy(file, target) || !QFile::setPermissions(target, everyoneRuns))
        throw std::runtime_error("cannot copy " + file.toStdString() + " for the ordinary user");
    return target;
}

QProcessEnvironment OrdinaryUserFiles::environment(QProcessEnvironment base)
{
    const QString name = QStringLiteral("LSAN_OPTIONS");
    QString options = base.value(name);
    // Options are separated by colons, so in "suppressions=/a/b.txt:print_suppressions=0" the
    // capture is "/a/b.txt" and the rest stays as it was.
    static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
    const QRegularExpressionMatch match = suppressions.match(options);
    // Without a suppressions entry nothing is copied and the environment goes back unchanged.
    if (match.hasMatch()) {
        options.replace(match.capturedStart(1), match.capturedLength(1), copy(match.captured(1)));
        base.insert(name, options);
    }
    return base;
}

QStringList OrdinaryUserFiles::setprivArguments(const QString& program)
{
    const QString id = QString::number(nobodyId);
    return {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
            QStringLiteral("--clear-groups"), program};
}

} // namespace velkast::test
