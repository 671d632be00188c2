/*
 * Writes the program's lines to stdout and stderr, as text or compact JSON. Lines for stdout, and
 * errors unless they are diverted, end in writeLine; the colour decision and the error sink are
 * held in function-local statics shared by the whole program.
 */
#include "Report.h"

#include "ReportPlatform.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdlib>
#include <utility>

namespace velkast::ctl {

namespace {

// Colour only for a person at a terminal, never in a pipe or a file (nor where NO_COLOR is set).
bool colourOut()
{
    // Decided at the first call and kept; an empty NO_COLOR counts as not set.
    static const bool colour = stdoutTakesColour() && qEnvironmentVariableIsEmpty("NO_COLOR");
    return colour;
}

std::function<void(const QString&)>& errorSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

} // namespace

void writeLine(std::FILE* stream, const QString& text)
{
    // The newline joins the text before the write, so a line goes out in one fwrite.
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

void printOut(const QString& text)
{
    writeLine(stdout, text);
}

void printError(const QString& text)
{
    const QString line = QStringLiteral("velkast-ctl: ") + text;
    // The sink gets the line with its prefix but no newline. An empty sink means stderr.
    if (const auto& sink = errorSink())
        return sink(line);
    writeLine(stderr, line);
}

void divertErrors(std::function<void(const QString&)> sink)
{
    errorSink() = std::move(sink);
}

void printJson(const QJsonObject& object)
{
    printOut(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void addFailure(QJsonObject& object, const Failure& failure)
{
    // insert() replaces a key already there, so a report that began with exitOk ends with the
    // failure's status.
    object.insert(QStringLiteral("exit_status"), failure.status());
    object.insert(QStringLiteral("error"), failure.message);
    object.insert(QStringLiteral("reason"), QString::fromLatin1(failureKind(failure.reason).word));
}

QString stateWord(bool on)
{
    const QString word = on ? QStringLiteral("on") : QStringLiteral("off");
    if (!colourOut())
        return word;
    return (on ? QStringLiteral("\x1b[32m") : QStringLiteral("\x1b[2m")) + word + QStringLiteral("\x1b[0m");
}

} // namespace velkast::ctl
