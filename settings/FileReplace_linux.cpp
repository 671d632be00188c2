#include "FileReplace_p.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velkast::settings {

namespace {

bool writeAll(int fd, std::string_view content, off_t at = 0)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n =
            ::pwrite(fd, content.data() + done, content.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The reasons a folder gives for not letting us make a file in it. Only these send the write to the
// file itself; a full disk (ENOSPC, EDQUOT) or a failing one (EIO) would fail there too, and
// halfway, so they are reported with the old file left whole.
bool folderRefuses(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

enum class Outcome { Done, Failed, NotBeside };

// The process id in the name of a file this program writes beside `name` (".Velkast.ini.812.0"),
// or 0 when the entry is no such file.
pid_t writerOf(const QByteArray& entry, const QByteArray& name)
{
    const QByteArray prefix = '.' + name + '.';
    if (!entry.startsWith(prefix))
        return 0;
    const QList<QByteArray> numbers = entry.mid(prefix.size()).split('.');
    const auto isNumber = [](const QByteArray& text) {
        return !text.isEmpty() && text.size() <= 10 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (numbers.size() != 2 || !isNumber(numbers[0]) || !isNumber(numbers[1]))
        return 0;
    return static_cast<pid_t>(numbers[0].toLongLong());
}

// Removes what an earlier write beside `path` left when its process was killed midway: only files
// of this program's own naming, and only when the process named in them is gone.
void removeLeftovers(const QByteArray& path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    DIR* folder = ::opendir(folderOf(path).constData());
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        const pid_t writer = writerOf(QByteArray(entry->d_name), name);
        if (writer > 0 && writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

// A new file beside `path`, readable and writable by its owner only until it is given the old
// file's mode (a new file gets the mode of a new file, umask applied).
Outcome createBeside(const QByteArray& path, bool replacing, QByteArray& tempPath, int& fd)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray stem =
        path.left(slash + 1) + '.' + path.mid(slash + 1) + '.' + QByteArray::number(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = stem + '.' + QByteArray::number(attempt);
        fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
        if (fd >= 0)
            return Outcome::Done;
        if (errno != EEXIST)
            return folderRefuses(errno) ? Outcome::NotBeside : Outcome::Failed;
    }
    return Outcome::Failed;
}

// The extended attributes of the file at `from`, given to the new file: its access control list
// (system.posix_acl_access), user.* notes and whatever else this user may read and set. False
// when one of them cannot be given; the caller then writes in place, which keeps them all.
bool copyAttributes(const QByteArray& from, int to)
{
    QByteArray names;
    for (;;) {
        const ssize_t size = ::listxattr(from.constData(), nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP; // a file system without them: nothing to keep
        names.resize(size);
        const ssize_t listed = ::listxattr(from.constData(), names.data(), static_cast<std::size_t>(size));
        if (listed >= 0) {
            names.truncate(listed);
            break;
        }
        if (errno != ERANGE) // grown meanwhile: ask again
            return false;
    }
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value;
        ssize_t size = -1;
        do {
            size = ::getxattr(from.constData(), name.constData(), nullptr, 0);
            if (size < 0)
                return false;
            value.resize(size);
            size =
                ::getxattr(from.constData(), name.constData(), value.data(), static_cast<std::size_t>(size));
        } while (size < 0 && errno == ERANGE);
        if (size < 0 ||
            ::fsetxattr(to, name.constData(), value.constData(), static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    return true;
}

Outcome replaceBeside(const QByteArray& path, std::string_view content, const struct stat* old)
{
    removeLeftovers(path);
    QByteArray tempPath;
    int fd = -1;
    if (const Outcome created = createBeside(path, old != nullptr, tempPath, fd); created != Outcome::Done)
        return created;
    const auto discard = [&](Outcome outcome) {
        ::close(fd);
        ::unlink(tempPath.constData());
        return outcome;
    };
    // Owner before mode: a change of owner clears the set-user-ID and set-group-ID bits.
    // An owner we may not give the file (an ordinary user's file written by another user
    // who may write it) is kept by writing in place.
    // Attributes after the mode, as an access control list sets the group bits itself; the mode must
    // come out as the old file's, never wider.
    struct stat given {};
    if (old && (::fchown(fd, old->st_uid, old->st_gid) != 0 || ::fchmod(fd, old->st_mode & 07777) != 0 ||
                !copyAttributes(path, fd) || ::fstat(fd, &given) != 0 ||
                (given.st_mode & 07777) != (old->st_mode & 07777)))
        return discard(Outcome::NotBeside);
    if (!writeAll(fd, content) || ::fsync(fd) != 0)
        return discard(Outcome::Failed);
    if (::close(fd) != 0 || ::rename(tempPath.constData(), path.constData()) != 0) {
        ::unlink(tempPath.constData());
        return Outcome::Failed;
    }
    // The rename itself is made durable by syncing the folder; a folder that refuses leaves it to the system.
    const int folder = ::open(folderOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return Outcome::Done;
}

// Waits a little for another copy of this program that is writing the file in place, so two
// copies that exit together write one after the other and never mix their files.
bool lockForWriting(int fd)
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return true; // a file system without flock: nothing to agree with
        ::usleep(10'000);
    }
    return false;
}

// The file's own bytes are rewritten only once the room for the new content is there: the file is
// first made as long as the new content (a full disk fails here, before any byte changes, and the
// file is given back its length), then written, then cut to the new length.
bool writeInPlace(const QByteArray& path, std::string_view content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto fail = [fd] {
        ::close(fd);
        return false;
    };
    struct stat old {};
    if (!lockForWriting(fd) || ::fstat(fd, &old) != 0)
        return fail();
    const auto newSize = static_cast<off_t>(content.size());
    if (newSize > old.st_size) {
        // The blocks are reserved where the file system can (holes included); elsewhere the new
        // tail is written first, beyond the old bytes.
        const bool reserved = ::fallocate(fd, 0, 0, newSize) == 0;
        const bool grown =
            reserved || (errno == EOPNOTSUPP &&
                         writeAll(fd, content.substr(static_cast<std::size_t>(old.st_size)), old.st_size));
        if (!grown || ::fsync(fd) != 0) {
            [[maybe_unused]] const int restored = ::ftruncate(fd, old.st_size);
            return fail();
        }
    }
    const bool written = writeAll(fd, content) && ::ftruncate(fd, newSize) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
}

} // namespace

bool replaceFileContent(const QString& path, std::string_view content, bool exists)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat old {};
    if (exists && ::stat(native.constData(), &old) != 0)
        return false;
    // A file with more than one name keeps them all only when written in place.
    if (!exists || old.st_nlink == 1) {
        switch (replaceBeside(native, content, exists ? &old : nullptr)) {
        case Outcome::Done:
            return true;
        case Outcome::Failed:
            return false;
        case Outcome::NotBeside:
            break;
        }
    }
    return exists && writeInPlace(native, content);
}

} // namespace velkast::settings
