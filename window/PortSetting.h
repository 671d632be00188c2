#pragma once

#include <QString>

#include <stdexcept>

// The remembered port: section "Comport", key "ComName" of the settings file.

// Raised when the settings file cannot be written; the text names the file.
class SettingsWriteError : public std::runtime_error {
public:
    explicit SettingsWriteError(const QString& path);
};

// The stored value; empty when the file, the section or the key is missing,
// or the file cannot be read.
QString readPortSetting(const QString& iniPath);

// Stores the value, keeping every other section, key and comment of the file.
void writePortSetting(const QString& iniPath, const QString& comName);
