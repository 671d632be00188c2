#pragma once

#include "TimeStamp.h"

#include "Failure.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <functional>

namespace velkast::ctl {

// One line to `stream`, flushed at once: a script reading the pipe sees it as it happens.
void writeLine(std::FILE* stream, const QString& text);
void printOut(const QString& text);
// On stderr, after the program's name; or wherever divertErrors sent them.
void printError(const QString& text);
// printError's lines go to `sink` from now on, for the rest of the program (a service, which has no
// stderr, sends them to its log).
void divertErrors(std::function<void(const QString&)> sink);
// One object on one line of stdout.
void printJson(const QJsonObject& object);

// The failure as its JSON object says it: exit_status, error and reason.
void addFailure(QJsonObject& object, const Failure& failure);

// "on" or "off", coloured for a person at a terminal.
QString stateWord(bool on);

} // namespace velkast::ctl
