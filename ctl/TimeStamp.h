#pragma once

#include <QDateTime>
#include <QString>

namespace velkast::ctl {

// ISO 8601 in local time with milliseconds and the offset in digits, UTC included, so that every time
// velkast-ctl writes reads alike: 2026-05-04T09:15:02.031+02:00, 2026-05-04T07:15:02.031+00:00.
QString timeStamp(const QDateTime& time);

} // namespace velkast::ctl
