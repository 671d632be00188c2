#include "SettingsFile.h"

#include "FileReplace_p.h"
#include "ProfileText_p.h"
#include "SettingsFilePlatform_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <string>

namespace velkast::settings {

QString settingsFilePathFor(const QString& executablePath)
{
    // Only a dot in the file name itself starts an extension, never one in a folder name.
    const qsizetype nameStart = detail::fileNameStart(executablePath);
    const qsizetype dot = executablePath.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= nameStart ? executablePath.left(dot) : executablePath;
    return stem + QStringLiteral(".ini");
}

QString settingsFilePath()
{
    return settingsFilePathFor(QCoreApplication::applicationFilePath());
}

QString windowSettingsFileIn(const QString& folder)
{
    return settingsFilePathFor(QDir(folder).filePath(QStringLiteral("Velkast")));
}

SettingsWriteError::SettingsWriteError(const QString& path)
    : std::runtime_error(QStringLiteral("%1 に書き込めません").arg(path).toStdString())
{
}

namespace {

// The whole file, NUL bytes and all; none when it is no file or cannot be read.
std::optional<std::string> readFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A half-written file is never read (and never made the base of another write).
    detail::waitForWriterInPlace(file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString decoded(std::string_view value, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf16Le: {
        std::u16string units;
        for (std::size_t i = 0; i + 1 < value.size(); i += 2)
            units += static_cast<char16_t>(static_cast<unsigned char>(value[i]) |
                                           static_cast<unsigned char>(value[i + 1]) << 8);
        return QString::fromStdU16String(units);
    }
    case TextEncoding::Utf8WithBom:
        return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    case TextEncoding::Bytes:
        break;
    }
    return QString::fromLocal8Bit(value.data(), static_cast<qsizetype>(value.size()));
}

std::string encoded(const QString& value, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf16Le: {
        std::string bytes;
        for (const QChar c : value)
            bytes += {static_cast<char>(c.unicode() & 0xFF), static_cast<char>(c.unicode() >> 8)};
        return bytes;
    }
    case TextEncoding::Utf8WithBom:
        return value.toStdString();
    case TextEncoding::Bytes:
        break;
    }
    const QByteArray bytes = value.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The path at the end of the links starting at `path` (itself when it is no link); none when they
// loop or run longer than the system itself would follow.
std::optional<QString> endOfLinks(const QString& path)
{
    constexpr int maxLinks = 40;
    QString at = path;
    for (int link = 0; link <= maxLinks; ++link) {
        const QFileInfo info(at);
        if (!info.isSymLink())
            return at;
        const std::optional<QString> target = detail::linkTarget(at);
        if (!target)
            return std::nullopt;
        at = *target;
    }
    return std::nullopt;
}

} // namespace

SettingsSnapshot::SettingsSnapshot(const QString& path) : content_(readFile(path))
{
}

QString SettingsSnapshot::value(std::string_view section, std::string_view key) const
{
    return values(section, {key}).front();
}

std::vector<QString> SettingsSnapshot::values(std::string_view section,
                                              const std::vector<std::string_view>& keys) const
{
    std::vector<QString> texts(keys.size());
    if (!content_)
        return texts;
    const TextEncoding encoding = encodingOf(*content_);
    const std::vector<std::optional<std::string>> found = readValues(*content_, section, keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!found[i])
            continue;
        const QString text = decoded(*found[i], encoding);
        // An empty value is still a value, told apart from a missing key.
        texts[i] = text.isNull() ? QString(QLatin1String("")) : text;
    }
    return texts;
}

QString readSetting(const QString& path, std::string_view section, std::string_view key)
{
    return SettingsSnapshot(path).value(section, key);
}

void writeSetting(const QString& path, std::string_view section, std::string_view key, const QString& value)
{
    const QFileInfo info(path);
    const bool exists = info.exists();
    std::string old;
    // A link stays a link, and so does every link of a chain: the file at its end is written (and
    // made, when missing). Links that loop lead to no file.
    const std::optional<QString> target = endOfLinks(path);
    if (!target)
        throw SettingsWriteError(path);
    if (exists) {
        if (!info.isFile())
            throw SettingsWriteError(path);
        const std::optional<std::string> content = readFile(path);
        if (!content)
            throw SettingsWriteError(path);
        old = *content;
    }

    std::string updated;
    try {
        updated = writeValue(old, section, key, encoded(value, encodingOf(old)), detail::platformLineEnd());
    } catch (const std::invalid_argument&) {
        throw SettingsWriteError(path);
    }
    if (exists && updated == old)
        return;
    // With no write permission bit the file is meant to be read-only, whoever runs the program.
    if (exists &&
        !(info.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther)))
        throw SettingsWriteError(path);
    if (!replaceFileContent(*target, updated, exists))
        throw SettingsWriteError(path);
}

} // namespace velkast::settings
