#include "SettingsFilePlatform_p.h"

#include <cerrno>
#include <climits>
#include <sys/file.h>
#include <unistd.h>

namespace velkast::settings::detail {

LineEnd platformLineEnd()
{
    return LineEnd::Lf;
}

qsizetype fileNameStart(const QString& path)
{
    return path.lastIndexOf(QLatin1Char('/')) + 1;
}

void waitForWriterInPlace(const QFile& file)
{
    for (int attempt = 0;
         attempt < 300 && ::flock(file.handle(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK; ++attempt)
        ::usleep(10'000);
}

std::optional<QString> linkTarget(const QString& path)
{
    // The target as the system follows it: ".." after a link to a folder is that folder's parent,
    // which a tidied path would get wrong.
    const QByteArray native = QFile::encodeName(path);
    QByteArray target(PATH_MAX, '\0');
    const ssize_t size =
        ::readlink(native.constData(), target.data(), static_cast<std::size_t>(target.size()));
    if (size <= 0 || size >= target.size())
        return std::nullopt;
    target.truncate(size);
    if (!target.startsWith('/'))
        target.prepend(native.left(native.lastIndexOf('/') + 1));
    return QFile::decodeName(target);
}

} // namespace velkast::settings::detail
