#pragma once

// The platform's half of the port component (TApdComPort_unix.cpp, TApdComPort_win.cpp).

#include <QString>

namespace velkast::serial::detail {

// Right after an open: removes the port component's lock file from a folder where no program looks
// for it; true when it did. Windows keeps no lock files.
bool removeLockFileOutOfSight(const QString& canonicalPath);

// Held around the port component's open on this thread: the lock file it writes then is not synced
// to disk. A lock file's bytes need no durability (after a crash its process is gone either way), and
// the sync costs the open a disk's flush, tens of milliseconds under load. Windows keeps no lock files.
class UnsyncedLockFile {
public:
    UnsyncedLockFile();
    ~UnsyncedLockFile();
    UnsyncedLockFile(const UnsyncedLockFile&) = delete;
    UnsyncedLockFile& operator=(const UnsyncedLockFile&) = delete;
};

} // namespace velkast::serial::detail
