#pragma once

// The platform's half of the settings file (SettingsFile_unix.cpp, SettingsFile_win.cpp).

#include "ProfileText_p.h"

#include <QFile>
#include <QString>

#include <optional>

namespace velkast::settings::detail {

// The platform's own line end for new files.
LineEnd platformLineEnd();

// Where the file name begins in a path: after its last folder separator.
qsizetype fileNameStart(const QString& path);

// A copy of this program writing the file in place holds it locked meanwhile: the reader of the open
// file waits for it, briefly only.
void waitForWriterInPlace(const QFile& file);

// Where the link at `path` leads, as the system follows it; none when that cannot be told.
std::optional<QString> linkTarget(const QString& path);

} // namespace velkast::settings::detail
