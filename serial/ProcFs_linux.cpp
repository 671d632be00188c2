#include "ProcFs_p.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>

#include <dirent.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velkast::serial {

namespace {

// One descriptor of a character device that a process has open.
struct Descriptor {
    pid_t pid;
    QByteArray fd;
    dev_t device;
};

// The character devices every other process has open, as far as this user may look.
struct OpenDevices {
    std::vector<Descriptor> descriptors;
    bool complete = true;
};

// Each descriptor of a character device in /proc/PID/fd; false when the folder cannot be read.
bool addDescriptors(const QByteArray& process, pid_t pid, std::vector<Descriptor>& into)
{
    const QByteArray fds = "/proc/" + process + "/fd";
    DIR* folder = ::opendir(fds.constData());
    if (!folder)
        return false;
    while (const dirent* fd = ::readdir(folder)) {
        struct stat st {};
        if (fd->d_name[0] != '.' && ::fstatat(::dirfd(folder), fd->d_name, &st, 0) == 0 &&
            S_ISCHR(st.st_mode))
            into.push_back({pid, QByteArray(fd->d_name), st.st_rdev});
    }
    ::closedir(folder);
    return true;
}

OpenDevices walkProcesses()
{
    OpenDevices walk;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        walk.complete = false;
        return walk;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        if (!addDescriptors(QByteArray(entry->d_name), static_cast<pid_t>(pid), walk.descriptors) &&
            (errno == EACCES || errno == EPERM))
            walk.complete = false; // else gone meanwhile
    }
    ::closedir(proc);
    return walk;
}

// The process whose flock the descriptor holds, as its fdinfo tells:
// "lock:\t1: FLOCK  ADVISORY  WRITE 812 00:1a:4 0 EOF".
std::optional<pid_t> flockThrough(const QByteArray& process, const QByteArray& fd)
{
    QFile info(QString::fromLatin1("/proc/" + process + "/fdinfo/" + fd));
    if (!info.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (!line.startsWith("lock:"))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[2] == "FLOCK") {
            const int pid = fields[5].toInt();
            if (pid > 0)
                return pid;
        }
    }
    return std::nullopt;
}

} // namespace

struct ProcSnapshot::Cache {
    std::future<OpenDevices> walking; // the walk begun at once, until it is asked for
    std::optional<OpenDevices> walk;
    std::optional<QByteArray> locks;
};

namespace {

thread_local ProcSnapshot::Cache* shared = nullptr;

const OpenDevices& currentWalk(std::optional<OpenDevices>& own)
{
    std::optional<OpenDevices>& walk = shared ? shared->walk : own;
    if (!walk)
        walk = shared && shared->walking.valid() ? shared->walking.get() : walkProcesses();
    return *walk;
}

} // namespace

ProcSnapshot::ProcSnapshot(Walking walking) : outer_(shared)
{
    if (outer_)
        return; // the outer one's reads serve this one's looks too
    cache_ = std::make_unique<Cache>();
    if (walking == Walking::AtOnce)
        cache_->walking = std::async(std::launch::async, walkProcesses);
    shared = cache_.get();
}

ProcSnapshot::~ProcSnapshot()
{
    shared = outer_;
}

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

Openers openersOf(dev_t device)
{
    std::optional<OpenDevices> own;
    const OpenDevices& walk = currentWalk(own);
    Openers openers;
    openers.complete = walk.complete;
    for (const Descriptor& descriptor : walk.descriptors) {
        if (descriptor.device != device)
            continue;
        if (std::find(openers.pids.begin(), openers.pids.end(), descriptor.pid) == openers.pids.end())
            openers.pids.push_back(descriptor.pid);
        if (!openers.flockOwner)
            openers.flockOwner = flockThrough(QByteArray::number(descriptor.pid), descriptor.fd);
    }
    // This process's own descriptors, read now: a look never keeps one open, and another part of this
    // program may hold the device's flock on one (the window's open port).
    if (!openers.flockOwner) {
        std::vector<Descriptor> mine;
        addDescriptors("self", ::getpid(), mine);
        for (const Descriptor& descriptor : mine) {
            if (descriptor.device == device && !openers.flockOwner)
                openers.flockOwner = flockThrough("self", descriptor.fd);
        }
    }
    return openers;
}

// The lines of /proc/locks read "1: FLOCK  ADVISORY  WRITE 812 00:1a:4 0 EOF".
std::optional<pid_t> flockOwner(const struct stat& file)
{
    std::optional<QByteArray> own;
    std::optional<QByteArray>& text = shared ? shared->locks : own;
    if (!text) {
        QFile locks(QStringLiteral("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Read whole: a /proc file reports a size of 0, so reading it line by line would stop at once.
        text = locks.readAll();
    }
    const QString id = QStringLiteral("%1:%2:%3")
                           .arg(major(file.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(minor(file.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(file.st_ino);
    for (const QString& line : QString::fromLatin1(*text).split(QLatin1Char('\n'))) {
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

std::optional<pid_t> flockHolder(const struct stat& device, const Openers& openers)
{
    if (openers.flockOwner)
        return openers.flockOwner;
    // A flock lives only as long as a descriptor of it: with every process looked at and none of them
    // holding one, there is none.
    if (openers.complete)
        return std::nullopt;
    return flockOwner(device);
}

} // namespace velkast::serial
