#pragma once

#include "Link.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace velkast::ctl {

// A line received, as one JSON object: time, direction "received", text, "cut" when it was cut at
// the line bound, and "states" (output number to "on" or "off") when it is an answer-back.
QJsonObject receivedRecord(const ReceivedLine& line);

// A command sent, the same way: time, direction "sent", text.
QJsonObject sentRecord(const QString& text, const QDateTime& time);

} // namespace velkast::ctl
