#include "Simulator.h"

#include "EventLoop.h"

#include <QFile>

#include <stdexcept>

namespace velkast::test {

Simulator::Simulator(const QStringList& options)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(VELKAST_SIM_EXECUTABLE),
                   QStringList(options) << "--record" << folder_.filePath(QStringLiteral("received"))
                                        << "--state" << folder_.filePath(QStringLiteral("state")) << link());
    // It prints the link once the pseudo-terminal is ready.
    if (!process_.waitForReadyRead(10000) || !process_.readLine().startsWith(link().toUtf8()))
        throw std::runtime_error("velkast-sim did not start");
}

Simulator::~Simulator()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

QStringList Simulator::received() const
{
    QFile file(folder_.filePath(QStringLiteral("received")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLatin1(file.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

int Simulator::outputs() const
{
    QFile file(folder_.filePath(QStringLiteral("state")));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("velkast-sim wrote no state");
    bool ok = false;
    const int mask = file.readAll().trimmed().toInt(&ok, 16);
    if (!ok)
        throw std::runtime_error("velkast-sim's state is no mask");
    return mask;
}

bool Simulator::waitForReceived(const QString& line)
{
    return waitUntil([&] { return received().contains(line); }, std::chrono::seconds(5));
}

void Simulator::kill()
{
    process_.kill();
    process_.waitForFinished(5000);
}

} // namespace velkast::test
