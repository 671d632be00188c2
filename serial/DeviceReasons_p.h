#pragma once

// The reasons for people that the lock files, the look at a device and the claim share.

#include <QString>

namespace velkast::serial {

// "held by another program (process 812, picocom)", or without the detail when there is none.
inline QString heldBy(const QString& detail = {})
{
    const QString held = QStringLiteral("held by another program");
    return detail.isEmpty() ? held : QStringLiteral("%1 (%2)").arg(held, detail);
}

inline QString notASerialPort()
{
    return QStringLiteral("not a serial port");
}

} // namespace velkast::serial
