#include "FileReplace_p.h"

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
