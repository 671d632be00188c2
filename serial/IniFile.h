#pragma once

// Debian's SimpleIni builds only with its ICU converter chosen; every user of
// the settings file includes it through here so the choice stays in one place.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace velkast::serial {

// Loads the settings file; a missing or unreadable file leaves `ini` empty.
// Bytes are kept as they are (no UTF-8 check), as the system's profile
// functions do, so a file with odd bytes still loads and is written back intact.
// The file is read here rather than by SimpleIni, whose LoadFile asks for an
// absurd allocation when the path names a folder.
inline SI_Error loadIniFile(CSimpleIniA& ini, const QString& path)
{
    ini.SetUnicode(false);
    if (!QFileInfo(path).isFile())
        return SI_FILE;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return SI_FILE;
    const QByteArray text = file.readAll();
    return ini.LoadData(text.constData(), static_cast<size_t>(text.size()));
}

} // namespace velkast::serial
