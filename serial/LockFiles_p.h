#pragma once

// The lock folders that Linux serial programs share (Unix).

#include <QString>

#include <optional>

namespace velkast::serial {

// Why a lock file in the lock folders keeps the device from being opened, as the open itself would
// find it; nothing when there is none, or one that the open replaces.
std::optional<QString> lockFileBlocks(const QString& canonicalPath);

// Where the lock folder cannot be written, the port component puts its lock file into the next
// folder of its list that it may write (the system's temporary folder), where no program looks for
// it: this program's own lock file for the device is removed from there. The device is still held
// by flock and exclusive mode.
// True when one was removed.
bool removeMisplacedLockFile(const QString& canonicalPath);

} // namespace velkast::serial
