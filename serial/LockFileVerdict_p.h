#pragma once

// What a lock file in the lock folder means, told from what was found (Unix).

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace velkast::serial {

// The process a lock file names: a decimal pid on its first line (UUCP's "%10d\n", QLockFile's
// "pid\napp\nhost\n"), or the old binary form of four bytes. `content` is the file's first bytes.
std::optional<pid_t> lockFilePid(const QByteArray& content);

// A lock file that names no process, or that cannot be read, is taken as stale once it is this old
// (QLockFile's rule, by which the port component replaces it).
inline constexpr qint64 lockFileStaleAfterSeconds = 30;

// A lock file as this user finds it.
struct LockFile {
    QString path;
    std::optional<QByteArray> content; // its first 128 bytes; none when this user may not read it
    qint64 ageSeconds = 0;             // since it was last written
    uid_t owner = 0;
    bool mayRemove = false; // whether this user may remove it from its folder
};

// What the system tells of the process and the user a lock file names.
struct LockFileLookups {
    std::function<bool(pid_t)> isAlive;
    std::function<QString(pid_t)> processText; // "process 812, minicom"
    std::function<QString(uid_t)> userName;
};

// What a lock file means for an open of its device, as the open itself would find it.
struct LockFileVerdict {
    enum class Meaning {
        Replaced,       // stale and removable by this user: the open replaces it
        Held,           // it names a live process
        NamesNoProcess, // being written, or damaged, and too young to count as stale
        Unreadable,     // this user cannot read it, and it is too young to count as stale
        StaleForeign,   // stale, but this user may not remove it
    };
    Meaning meaning = Meaning::Replaced;
    QString why; // for people, when it keeps the device from being opened
};

// A lock naming a live process holds the device; one whose process has ended is stale and replaced,
// when this user may remove it; one that names no process (being written, or damaged) becomes stale
// only with age, as one that cannot be read.
LockFileVerdict judgeLockFile(const LockFile& file, const LockFileLookups& system);

} // namespace velkast::serial
