/*
 * Talks with a child program in lines of JSON over its standard input and output. The constructor
 * starts it, awaitLine() reads until a line shows that it is ready, and ask() sends a request and
 * reads until the answer with the same step number. Both take their lines from nextLine(), which
 * shares one buffer between them and logs each line it hands out, so a line skipped by one is gone
 * for the other.
 */
#include "JsonLineProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <sys/prctl.h>

#include <csignal>

namespace velkast::test {

JsonLineProcess::JsonLineProcess(const QString& program, const QStringList& arguments, Reader answer,
                                 const QString& workingFolder, const QProcessEnvironment& environment)
    : answer_(std::move(answer))
{
    // Error output arrives among the answers, so answer_ also gets lines that are no answer.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process_.setWorkingDirectory(workingFolder);
    // Never outlives the test process, however that ends.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000))
        throw ClientProcessError("cannot start " + program.toStdString() + ": " +
                                 process_.errorString().toStdString());
}

JsonLineProcess::~JsonLineProcess()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // End of input is the request to finish; only a program still running 10 seconds later is
    // killed.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

std::optional<QString> JsonLineProcess::nextLine(std::chrono::milliseconds wait)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Looked at before the clock, so a line already buffered is returned even when wait is
        // zero or negative.
        if (const qsizetype end = pending_.indexOf(u'\n'); end >= 0) {
            const QString line = pending_.left(end);
            pending_.remove(0, end + 1);
            log_ += line + u'\n';
            return line;
        }
        const qint64 left = wait.count() - clock.elapsed();
        if (left <= 0)
            return std::nullopt;
        if (!process_.waitForReadyRead(int(left)) && process_.bytesAvailable() == 0) {
            if (process_.state() == QProcess::NotRunning) {
                // Takes what the program wrote just before it ended. Complete lines are still
                // handed out; a last piece without a line end is not.
                pending_ += QString::fromUtf8(process_.readAll());
                if (!pending_.contains(u'\n'))
                    return std::nullopt;
            }
            continue;
        }
        pending_ += QString::fromUtf8(process_.readAll());
    }
}

void JsonLineProcess::awaitLine(const std::function<bool(const QString&)>& ready,
                                std::chrono::milliseconds wait)
{
    QElapsedTimer clock;
    clock.start();
    // The time is shared by all lines: with 5000 ms in total and 1200 gone, the next line gets
    // 3800.
    while (const auto line = nextLine(wait - std::chrono::milliseconds(clock.elapsed()))) {
        if (ready(*line))
            return;
    }
    throw ClientProcessError("not ready within " + std::to_string(wait.count()) + " ms" +
                             (process_.state() == QProcess::NotRunning
                                  ? " (it ended with status " + std::to_string(process_.exitCode()) + ")"
                                  : "") +
                             ":\n" + log());
}

QJsonObject JsonLineProcess::ask(QJsonObject request, std::chrono::milliseconds wait)
{
    const int step = ++step_;
    request[QStringLiteral("step")] = step;
    // Compact JSON contains no line break, so each request is exactly one line.
    process_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    process_.waitForBytesWritten(int(wait.count()));
    QElapsedTimer clock;
    clock.start();
    while (const auto line = nextLine(wait - std::chrono::milliseconds(clock.elapsed()))) {
        const std::optional<QJsonObject> answer = answer_(*line);
        // An answer that comes too late for its own call is dropped here: that of step 4, read
        // while step 5 waits, does not match.
        if (answer && (*answer)[QStringLiteral("step")].toInt() == step)
            return *answer;
    }
    // Running out of time or the program's end is reported as an object with "error", not thrown
    // as in awaitLine().
    return {{QStringLiteral("error"),
             QStringLiteral("no answer to step %1 within %2 ms").arg(step).arg(wait.count())}};
}

} // namespace velkast::test
