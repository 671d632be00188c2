#pragma once

#include <QString>

namespace velkast::ctl {

// Whether the window's settings file maps the ports to devices.
bool devicesMappedInSettings();

// Whether `device` is known to exist nowhere.
bool deviceMissing(const QString& device);

} // namespace velkast::ctl
