#include "FileReplace.h"

#ifdef Q_OS_WIN

#include <QSaveFile>

namespace velkast::settings {

bool replaceFileContent(const QString& path, std::string_view content, bool exists)
{
    Q_UNUSED(exists);
    // Written beside and renamed into place where the folder allows it, else in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    const auto size = static_cast<qint64>(content.size());
    return file.open(QIODevice::WriteOnly) && file.write(content.data(), size) == size && file.commit();
}

} // namespace velkast::settings

#else

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkast::settings {

namespace {

bool writeAll(int fd, std::string_view content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n =
            ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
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

// A new file beside `path`, made with the mode a new file gets (umask applied); -1 when the folder
// does not let us.
int createBeside(const QByteArray& path, QByteArray& tempPath)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray stem =
        path.left(slash + 1) + '.' + path.mid(slash + 1) + '.' + QByteArray::number(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = stem + '.' + QByteArray::number(attempt);
        const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

enum class Outcome { Done, Failed, NotBeside };

Outcome replaceBeside(const QByteArray& path, std::string_view content, const struct stat* old)
{
    QByteArray tempPath;
    const int fd = createBeside(path, tempPath);
    if (fd < 0)
        return Outcome::NotBeside;
    const auto discard = [&](Outcome outcome) {
        ::close(fd);
        ::unlink(tempPath.constData());
        return outcome;
    };
    // Owner before mode: a change of owner clears the set-user-ID and set-group-ID bits.
    // An owner we may not give the file (an ordinary user's file written by another user
    // who may write it) is kept by writing in place.
    if (old && (::fchown(fd, old->st_uid, old->st_gid) != 0 || ::fchmod(fd, old->st_mode & 07777) != 0))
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

bool writeInPlace(const QByteArray& path, std::string_view content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written =
        writeAll(fd, content) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fsync(fd) == 0;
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
    return writeInPlace(native, content);
}

} // namespace velkast::settings

#endif
