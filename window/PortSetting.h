#pragma once

#include "SettingsFile.h"

#include <QString>

// The remembered port, in the settings file's section and key for it.

using velkast::settings::SettingsWriteError;

// The stored value; empty when the file, the section or the key is missing,
// or the file cannot be read.
QString readPortSetting(const QString& iniPath);
QString readPortSetting(const velkast::settings::SettingsSnapshot& file);

// Stores the value, changing only its own line of the file; raises
// SettingsWriteError when the file cannot be written.
void writePortSetting(const QString& iniPath, const QString& comName);
