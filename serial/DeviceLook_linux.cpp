#include "DeviceLook_p.h"

#include "DeviceReasons_p.h"
#include "LockFiles_p.h"
#include "SeenDevice_p.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velkast::serial {

namespace {

// The device side of a pseudo-terminal: no modem lines, so opening it disturbs no other program.
bool isPseudoTerminal(dev_t device)
{
    return major(device) >= 136 && major(device) <= 143;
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

} // namespace

namespace detail {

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

SeenDevice lookWithoutOpening(const QString& device, Then then)
{
    SeenDevice seen;
    const auto refuse = [&seen](Unusable unusable, QString why) {
        seen.look.unusable = unusable;
        seen.look.why = std::move(why);
        return std::move(seen);
    };

    char* real = ::realpath(device.toLocal8Bit().constData(), nullptr);
    if (!real) {
        if (errno == EACCES)
            return refuse(Unusable::Permission, QStringLiteral("permission denied"));
        return refuse(Unusable::NoDevice, QString::fromLocal8Bit(std::strerror(errno)));
    }
    seen.look.canonicalPath = QString::fromLocal8Bit(real);
    std::free(real);
    const QByteArray path = seen.look.canonicalPath.toLocal8Bit();
    if (::stat(path.constData(), &seen.node) != 0)
        return refuse(Unusable::NoDevice, QString::fromLocal8Bit(std::strerror(errno)));

    // Told first, so that no look below calls a device held that is no port at all: any number of
    // programs have /dev/null open.
    const std::optional<bool> terminal =
        S_ISCHR(seen.node.st_mode) ? isTerminal(seen.node.st_rdev) : std::optional<bool>(false);
    if (terminal && !*terminal)
        return refuse(Unusable::NotASerialPort, notASerialPort());

    if (const std::optional<QString> why = lockFileBlocks(seen.look.canonicalPath))
        return refuse(Unusable::Held, *why);
    // Who else has the device open, and whose flock holds it: asked of a serial port, and of a device
    // sysfs cannot tell apart (raising the modem lines of a port in use is the worse mistake). A
    // pseudo-terminal has no modem lines and is open in other programs as a matter of course: only its
    // flock counts, and when the claim opens it next, the claim's own flock tells that.
    const bool pseudoTerminal = isPseudoTerminal(seen.node.st_rdev);
    if (!pseudoTerminal || then == Then::Nothing) {
        seen.openers = openersOf(seen.node.st_rdev);
        if (const std::optional<pid_t> owner = flockHolder(seen.node, *seen.openers))
            return refuse(Unusable::Held, heldBy(processText(*owner)));
        if (!pseudoTerminal && !seen.openers->pids.empty())
            return refuse(Unusable::Held, heldBy(processText(seen.openers->pids.front())));
    }
    // As the open checks it, with the effective user and groups; any other failure is left to it.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM))
        return refuse(Unusable::Permission, permissionDenied(seen.look.canonicalPath));

    seen.look.unusable.reset();
    return seen;
}

} // namespace detail

DeviceLook lookAtDevice(const QString& device)
{
    return detail::lookWithoutOpening(device, detail::Then::Nothing).look;
}

} // namespace velkast::serial
