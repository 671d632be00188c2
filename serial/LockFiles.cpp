#include "LockFiles_p.h"

#include "LockFileVerdict_p.h"
#include "ProcFs_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <ctime>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkast::serial {

namespace {

// Debian's serial programs keep their locks here (/var/lock usually links to /run/lock).
QStringList lockFolders()
{
    QStringList folders;
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        const QString real = QFileInfo(QString::fromLatin1(folder)).canonicalFilePath();
        if (!real.isEmpty() && !folders.contains(real))
            folders << real;
    }
    return folders;
}

// QSerialPort and Debian's minicom both name the lock after the path below /dev with '/' made '_'
// (LCK..ttyUSB0, LCK..pts_3); QSerialPort names a device elsewhere after its whole path that way.
QString lockFileName(const QString& canonicalPath)
{
    const QString dev = QStringLiteral("/dev/");
    QString name = canonicalPath.startsWith(dev) ? canonicalPath.mid(dev.size()) : canonicalPath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

// The first bytes of the file, enough for any form of pid; none when it cannot be read.
std::optional<QByteArray> lockFileContent(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(128);
}

// Whether this user may remove the file from the folder (a sticky folder such as /run/lock lets only
// the file's owner, the folder's owner and root remove it).
bool mayRemove(const QString& folder, const struct stat& file)
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(folder);
    if (::stat(path.constData(), &st) != 0 || ::access(path.constData(), W_OK | X_OK) != 0)
        return false;
    const uid_t me = ::geteuid();
    return !(st.st_mode & S_ISVTX) || me == 0 || file.st_uid == me || st.st_uid == me;
}

QString ownerName(uid_t uid)
{
    const passwd* user = ::getpwuid(uid);
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(uid);
}

} // namespace

std::optional<QString> lockFileBlocks(const QString& canonicalPath)
{
    const LockFileLookups system{isAlive, processText, ownerName};
    for (const QString& folder : lockFolders()) {
        LockFile lock;
        lock.path = QDir(folder).filePath(lockFileName(canonicalPath));
        struct stat st {};
        if (::stat(QFile::encodeName(lock.path).constData(), &st) != 0)
            continue;
        lock.content = lockFileContent(lock.path);
        lock.ageSeconds = std::time(nullptr) - st.st_mtime;
        lock.owner = st.st_uid;
        lock.mayRemove = mayRemove(folder, st);
        const LockFileVerdict verdict = judgeLockFile(lock, system);
        if (verdict.meaning != LockFileVerdict::Meaning::Replaced)
            return verdict.why;
    }
    return std::nullopt;
}

bool removeMisplacedLockFile(const QString& canonicalPath)
{
    const QStringList ours = lockFolders();
    for (const QString& folder : ours) {
        if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
            return false; // the lock file is where it belongs
    }
    // The port component's folders, in its order.
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                               "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
        const QString real = QFileInfo(QString::fromLatin1(folder)).canonicalFilePath();
        if (real.isEmpty() || ours.contains(real))
            continue;
        const QString path = QDir(real).filePath(lockFileName(canonicalPath));
        const std::optional<QByteArray> content = lockFileContent(path);
        if (content && lockFilePid(*content) == ::getpid() && QFile::remove(path))
            return true;
    }
    return false;
}

} // namespace velkast::serial
