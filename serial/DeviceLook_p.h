#pragma once

// Linux only: on Windows only an open tells whether a port is held.

#include "Unusable.h"

#include <QString>

#include <optional>

namespace velkast::serial {

// What can be told of a device without opening it, so without moving a modem line: whether it
// exists, whether it is a terminal at all (sysfs, or a pseudo-terminal's major number), its lock
// files, its flock as /proc/locks shows it, the processes that have it open as far as this user
// may see them in /proc (a serial port that another program has open is held; a pseudo-terminal,
// without modem lines, is not), and whether this user may read and write it. Free here means only
// that none of these keeps it from use: exclusive mode, and a terminal device with no hardware
// behind it, show only when it is opened.
struct DeviceLook {
    // Why the device cannot be used; nothing when it is free.
    std::optional<Unusable> unusable = Unusable::NoDevice;
    QString canonicalPath; // the device behind every name of it; empty when missing
    QString why;           // for people, when not free
};
DeviceLook lookAtDevice(const QString& device);

} // namespace velkast::serial
