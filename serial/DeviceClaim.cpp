#include "DeviceClaim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velkast::serial {

namespace {

QString heldBy(const QString& detail = {})
{
    const QString held = QStringLiteral("held by another program");
    return detail.isEmpty() ? held : QStringLiteral("%1 (%2)").arg(held, detail);
}

// "process 812, picocom", or without the name when /proc does not tell.
QString processText(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QString name =
        comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                          : QStringLiteral("process %1, %2").arg(pid).arg(name);
}

bool isAlive(pid_t pid)
{
    // EPERM: it lives, under another user.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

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

// The process a lock file names: a decimal pid on its first line (UUCP's "%10d\n", QLockFile's
// "pid\napp\nhost\n"), or the old binary form of four bytes.
std::optional<pid_t> lockFilePid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(128);
    const QByteArray firstLine = text.left(text.indexOf('\n')).trimmed();
    bool isNumber = false;
    const int pid = firstLine.toInt(&isNumber);
    if (isNumber)
        return pid;
    if (text.size() == 4) {
        std::int32_t binaryPid = 0;
        std::memcpy(&binaryPid, text.constData(), sizeof binaryPid);
        return binaryPid;
    }
    return std::nullopt;
}

// A lock left by a process that has died holds nothing; its next user replaces it.
std::optional<pid_t> liveLockOwner(const QString& canonicalPath)
{
    for (const QString& folder : lockFolders()) {
        const std::optional<pid_t> pid = lockFilePid(QDir(folder).filePath(lockFileName(canonicalPath)));
        if (pid && isAlive(*pid))
            return pid;
    }
    return std::nullopt;
}

// Who holds the flock on the file, as /proc/locks tells
// ("1: FLOCK  ADVISORY  WRITE 812 00:1a:4 0 EOF"); nothing when it does not.
std::optional<pid_t> flockOwner(const struct stat& device)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString id = QStringLiteral("%1:%2:%3")
                           .arg(major(device.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(minor(device.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(device.st_ino);
    // Read whole: a /proc file reports a size of 0, so reading it line by line would stop at once.
    for (const QString& line : QString::fromLatin1(locks.readAll()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Waiting requests ("->") hold nothing.
        if (fields.size() < 6 || fields[1] != QStringLiteral("FLOCK") || fields[5] != id)
            continue;
        const int pid = fields[4].toInt();
        if (pid > 0)
            return pid;
    }
    return std::nullopt;
}

QString permissionDenied(const QString& canonicalPath)
{
    struct stat device {};
    if (::stat(canonicalPath.toLocal8Bit().constData(), &device) != 0)
        return QStringLiteral("permission denied");
    const group* owners = ::getgrgid(device.st_gid);
    const QString group = owners ? QString::fromLocal8Bit(owners->gr_name) : QString::number(device.st_gid);
    if ((device.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return QStringLiteral("permission denied (mode %1, group %2)")
            .arg(device.st_mode & 07777, 4, 8, QLatin1Char('0'))
            .arg(group);
    const passwd* user = ::getpwuid(::geteuid());
    const QString userName = user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("$USER");
    return QStringLiteral("permission denied: the device belongs to group %1; join that group "
                          "(sudo adduser %2 %1), then log in again")
        .arg(group, userName);
}

} // namespace

DeviceClaim::DeviceClaim(DeviceClaim&& other) noexcept
    : state_(other.state_), canonicalPath_(std::move(other.canonicalPath_)), why_(std::move(other.why_)),
      fd_(std::exchange(other.fd_, -1))
{
}

DeviceClaim& DeviceClaim::operator=(DeviceClaim&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = other.state_;
        canonicalPath_ = std::move(other.canonicalPath_);
        why_ = std::move(other.why_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DeviceClaim::~DeviceClaim()
{
    release();
}

void DeviceClaim::release()
{
    // Closing drops only this descriptor's own flock; exclusive mode is never cleared here.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

DeviceClaim claimDevice(const QString& device)
{
    DeviceClaim claim;
    const auto refuse = [&claim](DeviceClaim::State state, QString why) {
        claim.state_ = state;
        claim.why_ = std::move(why);
        return std::move(claim);
    };

    char* real = ::realpath(device.toLocal8Bit().constData(), nullptr);
    if (!real) {
        if (errno == EACCES)
            return refuse(DeviceClaim::State::PermissionDenied, QStringLiteral("permission denied"));
        return refuse(DeviceClaim::State::Missing, QString::fromLocal8Bit(std::strerror(errno)));
    }
    claim.canonicalPath_ = QString::fromLocal8Bit(real);
    std::free(real);
    const QByteArray path = claim.canonicalPath_.toLocal8Bit();

    if (const std::optional<pid_t> owner = liveLockOwner(claim.canonicalPath_))
        return refuse(DeviceClaim::State::Held, heldBy(processText(*owner)));

    // Non-blocking, so a modem line without carrier does not stall the open.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EBUSY: // exclusive mode, for anyone but root
            return refuse(DeviceClaim::State::Held, heldBy(QStringLiteral("in exclusive mode")));
        case EACCES:
        case EPERM:
            return refuse(DeviceClaim::State::PermissionDenied, permissionDenied(claim.canonicalPath_));
        case ENOENT:
            return refuse(DeviceClaim::State::Missing, QString::fromLocal8Bit(std::strerror(errno)));
        default:
            return refuse(DeviceClaim::State::Unusable, QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    claim.fd_ = fd;

    // Root passes exclusive mode, so it has to be asked for.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 && errno == ENOTTY) {
        claim.release();
        return refuse(DeviceClaim::State::Unusable, QStringLiteral("not a terminal"));
    }
    if (exclusive != 0) {
        claim.release();
        return refuse(DeviceClaim::State::Held, heldBy(QStringLiteral("in exclusive mode")));
    }

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        struct stat st {};
        const std::optional<pid_t> owner = ::fstat(fd, &st) == 0 ? flockOwner(st) : std::nullopt;
        claim.release();
        if (failure == EWOULDBLOCK)
            return refuse(DeviceClaim::State::Held, heldBy(owner ? processText(*owner) : QString()));
        return refuse(DeviceClaim::State::Unusable, QString::fromLocal8Bit(std::strerror(failure)));
    }

    claim.state_ = DeviceClaim::State::Free;
    return claim;
}

} // namespace velkast::serial
