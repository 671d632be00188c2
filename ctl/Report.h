#pragma once

#include "TimeStamp.h"

#include "Failure.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace velkast::ctl {

// One line to `stream`, flushed at once: a script reading the pipe sees it as it happens.
void writeLine(std::FILE* stream, const QString& text);
void printOut(const QString& text);
// On stderr, after the program's name.
void printError(const QString& text);
// One object on one line of stdout.
void printJson(const QJsonObject& object);

// The failure as its JSON object says it: exit_status, error and reason.
void addFailure(QJsonObject& object, const Failure& failure);

// "on" or "off", coloured for a person at a terminal.
QString stateWord(bool on);

} // namespace velkast::ctl
