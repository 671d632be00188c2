/*
 * Asks the kernel about other processes, through /proc and signal 0: whether one lives, what it is
 * called, which ones have a device open and which holds a flock. The functions share no state, and
 * each answer is a snapshot that may be outdated once returned. Where /proc refuses, the answer is
 * weaker but no error is raised.
 */
#include "ProcFs.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velkast::serial {

QString processText(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QString name =
        comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                          : QStringLiteral("process %1, %2").arg(pid).arg(name);
}

// Signal 0 delivers nothing and only checks. Without the test for pid > 0, zero or a negative
// number would address a process group and could pass as alive.
bool isAlive(pid_t pid)
{
    // EPERM: it lives, under another user.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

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
        // Only all-digit names are processes: "812" passes, "self" parses as 0 and is skipped.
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
            // Flags of 0 make fstatat follow the link to the opened file, and st_rdev matches the
            // device under whatever path it was opened.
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

// The lines of /proc/locks read "1: FLOCK  ADVISORY  WRITE 812 00:1a:4 0 EOF".
std::optional<pid_t> flockOwner(const struct stat& file)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString id = QStringLiteral("%1:%2:%3")
                           .arg(major(file.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(minor(file.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(file.st_ino);
    // Read whole: a /proc file reports a size of 0, so reading it line by line would stop at once.
    for (const QString& line : QString::fromLatin1(locks.readAll()).split(QLatin1Char('\n'))) {
        // In the sample line fields[4] is 812 and fields[5] the file; a waiting request has "->"
        // in fields[1], so it fails the FLOCK test.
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

} // namespace velkast::serial
