#pragma once

// The settings file: its one owner. Reading and editing are plain C++ on the file's bytes.
//
// SettingsFile.h  the settings file beside the executable, one value at a time
//   settingsFilePathFor, settingsFilePath  the executable's path with ".ini"
//   windowSettingsFileIn   the window's file in a folder (velkast-ctl reads the window's)
//   rememberedPortSection, rememberedPortKey  "Comport", "ComName": where the window keeps its port
//   SettingsSnapshot       the file read once, for any number of values
//   readSetting            one value; a null string when there is none
//   writeSetting           stores one value, changing only its line; throws SettingsWriteError
// This header is settings/'s face, its one public header. The private headers (`_p.h`), for
// settings/'s own files and its tests only:
// ProfileText_p.h  the profile functions' rules, on bytes
//   encodingOf             the file's encoding by its byte-order mark
//   readValue, readValues  the value of a key, or of several keys of one section
//   writeValue             the file with one key's value changed, every other byte kept
// FileReplace_p.h  replaceFileContent: the new content in place of the old, whole or not at all
// SettingsFilePlatform_p.h  the platform's half (SettingsFile_unix.cpp, SettingsFile_win.cpp)
//
// The settings file beside the executable, one value at a time. A value is read
// and written as the system's profile functions do (see ProfileText_p.h); a write
// changes the value's one line and keeps the file's owner, group and mode.
//
// Values as text: a UTF-16 file (byte-order mark FF FE) holds UTF-16; a file
// with the UTF-8 byte-order mark holds UTF-8; any other file is taken through
// the system's 8-bit code page, which is UTF-8 on Linux (as its file names are,
// so a device path comes back as the same bytes) and the ANSI code page on
// Windows (as the profile functions read a file without a byte-order mark).

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkast::settings {

// The settings file of an executable: its path with the extension replaced by
// ".ini" (appended when it has none).
QString settingsFilePathFor(const QString& executablePath);
QString settingsFilePath(); // for the running executable

// The window remembers its port in its settings file: section "Comport", key "ComName".
inline constexpr std::string_view rememberedPortSection = "Comport";
inline constexpr std::string_view rememberedPortKey = "ComName";

// The window's settings file in `folder`, where its executable "Velkast" lies: the file that the
// programs beside it read.
QString windowSettingsFileIn(const QString& folder);

// The settings file as read once: any number of values come from one read.
class SettingsSnapshot {
public:
    explicit SettingsSnapshot(const QString& path);

    // The value; a null string when the file, the section or the key is missing,
    // or the file cannot be read. Section and key are ASCII.
    QString value(std::string_view section, std::string_view key) const;
    // The values of several keys of one section, in one pass over the file.
    std::vector<QString> values(std::string_view section, const std::vector<std::string_view>& keys) const;

private:
    std::optional<std::string> content_; // none: missing or unreadable
};

// SettingsSnapshot(path).value(section, key).
QString readSetting(const QString& path, std::string_view section, std::string_view key);

// Raised when the settings file cannot be written; the text names the file.
class SettingsWriteError : public std::runtime_error {
public:
    explicit SettingsWriteError(const QString& path);
};

// Stores the value (no line end in it), creating the file and the section when
// missing. Nothing is written when the key already holds the value. Raises
// SettingsWriteError when the path is no file, the file has no write
// permission bit (read-only, also for the superuser), it exists but cannot be
// read (its content would be lost), or it cannot be written.
void writeSetting(const QString& path, std::string_view section, std::string_view key, const QString& value);

} // namespace velkast::settings
