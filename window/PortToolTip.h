#pragma once

#include <QString>
#include <QStringList>

// The port selector's tool tip, where a user who misses a port looks: the ports the scan left out
// although their devices exist (on Linux mostly a device held by another program, or one whose group
// the user is not in), then the listed ports found in a state the user should know of. Empty when
// there is neither.
QString portToolTip(const QStringList& leftOut, const QStringList& notes);
