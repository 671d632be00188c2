#include "DeviceClaim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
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

// A lock file that names no process, or that cannot be read, is taken as stale once it is this old
// (QLockFile's rule, by which the port component replaces it).
constexpr std::time_t staleAfterSeconds = 30;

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

// Why a lock file keeps the device from being opened, as the open itself would find it; nothing when
// there is none, or one that the open replaces. A lock naming a live process holds the device; one
// whose process has ended is stale and replaced, when this user may remove it; one that names no
// process (being written, or damaged) becomes stale only with age, as one that cannot be read.
std::optional<QString> lockFileBlocks(const QString& canonicalPath)
{
    for (const QString& folder : lockFolders()) {
        const QString path = QDir(folder).filePath(lockFileName(canonicalPath));
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QFile file(path);
        const bool readable = file.open(QIODevice::ReadOnly);
        file.close();
        const std::optional<pid_t> pid = readable ? lockFilePid(path) : std::nullopt;
        if (pid && isAlive(*pid))
            return heldBy(processText(*pid));
        const std::time_t age = std::time(nullptr) - st.st_mtime;
        if (!pid && age < staleAfterSeconds)
            return readable
                       ? QStringLiteral(
                             "held by another program (lock file %1 names no process; it counts as "
                             "stale %2 s after it was written)")
                             .arg(path)
                             .arg(staleAfterSeconds)
                       : QStringLiteral("held by another program (lock file %1 cannot be read by this user)")
                             .arg(path);
        if (!mayRemove(folder, st)) {
            const QString what = !readable ? QStringLiteral("it cannot be read")
                                 : pid     ? QStringLiteral("process %1 has ended").arg(*pid)
                                           : QStringLiteral("it names no process");
            const QString who = st.st_uid == 0
                                    ? QStringLiteral("root")
                                    : QStringLiteral("its owner %1 or root").arg(ownerName(st.st_uid));
            return QStringLiteral("stale lock file %1 (%2) cannot be removed by this user; %3 can remove it")
                .arg(path, what, who);
        }
    }
    return std::nullopt;
}

// The processes other than this one that have the device open, as far as this user may look into
// /proc (an ordinary user sees only their own); `complete` is false when some could not be looked at.
struct Openers {
    std::vector<pid_t> pids;
    bool complete = true;
};

Openers openersOf(dev_t device)
{
    Openers openers;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        openers.complete = false;
        return openers;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const QByteArray fds = QByteArray("/proc/") + entry->d_name + "/fd";
        DIR* folder = ::opendir(fds.constData());
        if (!folder) {
            if (errno == EACCES || errno == EPERM)
                openers.complete = false;
            continue; // else gone meanwhile
        }
        while (const dirent* fd = ::readdir(folder)) {
            struct stat st {};
            if (fd->d_name[0] != '.' && ::fstatat(::dirfd(folder), fd->d_name, &st, 0) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == device) {
                openers.pids.push_back(static_cast<pid_t>(pid));
                break;
            }
        }
        ::closedir(folder);
    }
    ::closedir(proc);
    return openers;
}

// The device side of a pseudo-terminal: no modem lines, so opening it disturbs no other program.
bool isPseudoTerminal(dev_t device)
{
    return major(device) >= 136 && major(device) <= 143;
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

// Whether a character device is a terminal, told without opening it: a pseudo-terminal by its major
// number (devpts puts none into sysfs), any other by the class sysfs files it under (/dev/null is
// "mem", /dev/ttyUSB0 "tty"). Nothing when sysfs does not tell: not mounted, or a node it does not
// know.
std::optional<bool> isTerminal(dev_t device)
{
    if (isPseudoTerminal(device))
        return true;
    const QByteArray link =
        QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(major(device)).arg(minor(device)).toLatin1();
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0)
        return std::nullopt;
    return QByteArray(target, length).endsWith("/tty");
}

QString notASerialPort()
{
    return QStringLiteral("not a serial port");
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

// lookAtDevice's findings, with what the claim's open uses again: the device node, and the
// processes that have it open when they were asked for.
struct Seen {
    DeviceLook look;
    struct stat node {};
    std::optional<Openers> openers;
};

Seen lookWithoutOpening(const QString& device)
{
    Seen seen;
    const auto refuse = [&seen](DeviceState state, QString why) {
        seen.look.state = state;
        seen.look.why = std::move(why);
        return std::move(seen);
    };

    char* real = ::realpath(device.toLocal8Bit().constData(), nullptr);
    if (!real) {
        if (errno == EACCES)
            return refuse(DeviceState::PermissionDenied, QStringLiteral("permission denied"));
        return refuse(DeviceState::Missing, QString::fromLocal8Bit(std::strerror(errno)));
    }
    seen.look.canonicalPath = QString::fromLocal8Bit(real);
    std::free(real);
    const QByteArray path = seen.look.canonicalPath.toLocal8Bit();
    if (::stat(path.constData(), &seen.node) != 0)
        return refuse(DeviceState::Missing, QString::fromLocal8Bit(std::strerror(errno)));

    // Told first, so that no look below calls a device held that is no port at all: any number of
    // programs have /dev/null open.
    const std::optional<bool> terminal =
        S_ISCHR(seen.node.st_mode) ? isTerminal(seen.node.st_rdev) : std::optional<bool>(false);
    if (terminal && !*terminal)
        return refuse(DeviceState::Unusable, notASerialPort());

    if (const std::optional<QString> why = lockFileBlocks(seen.look.canonicalPath))
        return refuse(DeviceState::Held, *why);
    if (const std::optional<pid_t> owner = flockOwner(seen.node))
        return refuse(DeviceState::Held, heldBy(processText(*owner)));
    // Who else has the device open: asked of a serial port, and of a device sysfs cannot tell apart
    // (raising the modem lines of a port in use is the worse mistake); of a pseudo-terminal only by
    // the claim, to judge an exclusive mode found set, as the walk through /proc looks at every
    // descriptor of every process.
    if (!isPseudoTerminal(seen.node.st_rdev)) {
        seen.openers = openersOf(seen.node.st_rdev);
        if (!seen.openers->pids.empty())
            return refuse(DeviceState::Held, heldBy(processText(seen.openers->pids.front())));
    }
    // As the open checks it, with the effective user and groups; any other failure is left to it.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM))
        return refuse(DeviceState::PermissionDenied, permissionDenied(seen.look.canonicalPath));

    seen.look.state = DeviceState::Free;
    return seen;
}

} // namespace

DeviceLook lookAtDevice(const QString& device)
{
    return lookWithoutOpening(device).look;
}

DeviceClaim::DeviceClaim(DeviceClaim&& other) noexcept
    : state_(other.state_), canonicalPath_(std::move(other.canonicalPath_)), why_(std::move(other.why_)),
      note_(std::move(other.note_)), fd_(std::exchange(other.fd_, -1)),
      ownsExclusiveMode_(std::exchange(other.ownsExclusiveMode_, false))
{
}

DeviceClaim& DeviceClaim::operator=(DeviceClaim&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = other.state_;
        canonicalPath_ = std::move(other.canonicalPath_);
        why_ = std::move(other.why_);
        note_ = std::move(other.note_);
        fd_ = std::exchange(other.fd_, -1);
        ownsExclusiveMode_ = std::exchange(other.ownsExclusiveMode_, false);
    }
    return *this;
}

DeviceClaim::~DeviceClaim()
{
    release();
}

void DeviceClaim::release()
{
    // Closing drops only this descriptor's own flock. Exclusive mode is cleared only when it is this
    // program's own, whatever set it on the way (the port component clears it too, but not when its
    // open fails after setting it).
    if (fd_ >= 0 && ownsExclusiveMode_)
        ::ioctl(fd_, TIOCNXCL);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    ownsExclusiveMode_ = false;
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
        if (lockFilePid(path) == ::getpid() && QFile::remove(path))
            return true;
    }
    return false;
}

DeviceClaim claimDevice(const QString& device)
{
    // Everything that can be told without opening the device comes first: on a serial port every
    // open raises the modem lines DTR and RTS, which a program that holds the device may have
    // lowered (an RS-485 direction, a board that resets on DTR).
    Seen seen = lookWithoutOpening(device);
    DeviceClaim claim;
    claim.canonicalPath_ = seen.look.canonicalPath;
    const auto refuse = [&claim](DeviceClaim::State state, QString why) {
        claim.state_ = state;
        claim.why_ = std::move(why);
        return std::move(claim);
    };
    if (seen.look.state != DeviceState::Free)
        return refuse(seen.look.state, seen.look.why);
    const QByteArray path = claim.canonicalPath_.toLocal8Bit();
    const auto otherOpeners = [&seen]() -> const Openers& {
        if (!seen.openers)
            seen.openers = openersOf(seen.node.st_rdev);
        return *seen.openers;
    };

    // Non-blocking, so a modem line without carrier does not stall the open.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EBUSY: // exclusive mode, for anyone but root
            if (!otherOpeners().pids.empty())
                return refuse(DeviceClaim::State::Held, heldBy(QStringLiteral("in exclusive mode")));
            return refuse(
                DeviceClaim::State::Held,
                QStringLiteral("in exclusive mode, set by a program this user cannot see, or left set by "
                               "one that has ended; if no program uses the port, root clears it by "
                               "opening and closing the port once"));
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

    // Root passes exclusive mode, so it has to be asked for. Set while no other program has the
    // device open, it was left by one that has ended (killed): it holds nothing.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 && errno == ENOTTY) {
        claim.release();
        return refuse(DeviceClaim::State::Unusable, notASerialPort());
    }
    if (exclusive != 0) {
        if (!otherOpeners().pids.empty() || !otherOpeners().complete) {
            claim.release();
            return refuse(DeviceClaim::State::Held, heldBy(QStringLiteral("in exclusive mode")));
        }
        claim.note_ =
            QStringLiteral("exclusive mode was left set by a program that has ended, and no program has "
                           "the device open: it is used anyway, and closing the port here clears it");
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
