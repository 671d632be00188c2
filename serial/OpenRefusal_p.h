#pragma once

// Why the port component's open failed, as each platform tells it from the open's error
// (OpenRefusal_unix.cpp, OpenRefusal_win.cpp).

#include "Unusable.h"

#include <QSerialPort>

#include <optional>

namespace velkast::serial::detail {

// Why the device cannot be used, where the open's error says; nothing when the device failed or
// refused otherwise (its line settings, input or output).
std::optional<Unusable> openRefusal(QSerialPort::SerialPortError error);

} // namespace velkast::serial::detail
