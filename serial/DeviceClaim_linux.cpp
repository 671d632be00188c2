#include "DeviceClaim.h"

#include "DeviceReasons_p.h"
#include "SeenDevice_p.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velkast::serial {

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

DeviceClaim claimDevice(const QString& device)
{
    // Everything that can be told without opening the device comes first: on a serial port every
    // open raises the modem lines DTR and RTS, which a program that holds the device may have
    // lowered (an RS-485 direction, a board that resets on DTR).
    detail::SeenDevice seen = detail::lookWithoutOpening(device, detail::Then::Open);
    DeviceClaim claim;
    claim.canonicalPath_ = seen.look.canonicalPath;
    const auto refuse = [&claim](Unusable unusable, QString why) {
        claim.unusable_ = unusable;
        claim.why_ = std::move(why);
        return std::move(claim);
    };
    if (seen.look.unusable)
        return refuse(*seen.look.unusable, seen.look.why);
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
                return refuse(Unusable::Held, heldBy(QStringLiteral("in exclusive mode")));
            return refuse(
                Unusable::Held,
                QStringLiteral("in exclusive mode, set by a program this user cannot see, or left set by "
                               "one that has ended; if no program uses the port, root clears it by "
                               "opening and closing the port once"));
        case EACCES:
        case EPERM:
            return refuse(Unusable::Permission, detail::permissionDenied(claim.canonicalPath_));
        case ENOENT:
            return refuse(Unusable::NoDevice, QString::fromLocal8Bit(std::strerror(errno)));
        default:
            return refuse(Unusable::NotASerialPort, QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    claim.fd_ = fd;

    // Root passes exclusive mode, so it has to be asked for. Set while no other program has the
    // device open, it was left by one that has ended (killed): it holds nothing.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 && errno == ENOTTY) {
        claim.release();
        return refuse(Unusable::NotASerialPort, notASerialPort());
    }
    if (exclusive != 0) {
        if (!otherOpeners().pids.empty() || !otherOpeners().complete) {
            claim.release();
            return refuse(Unusable::Held, heldBy(QStringLiteral("in exclusive mode")));
        }
        claim.note_ =
            QStringLiteral("exclusive mode was left set by a program that has ended, and no program has "
                           "the device open: it is used anyway, and closing the port here clears it");
    }

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        claim.release();
        const std::optional<pid_t> owner = flockHolder(seen.node, otherOpeners());
        if (failure == EWOULDBLOCK)
            return refuse(Unusable::Held, heldBy(owner ? processText(*owner) : QString()));
        return refuse(Unusable::NotASerialPort, QString::fromLocal8Bit(std::strerror(failure)));
    }

    claim.unusable_.reset();
    return claim;
}

} // namespace velkast::serial
