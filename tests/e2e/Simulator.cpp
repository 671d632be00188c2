/*
 * Starts the simulator process with file paths in one temporary folder and reads back what it
 * writes there. Construction and startAgain() share start(), so a later process gets the same
 * paths. received() and outputs() reopen their file on every call, which lets a test poll them.
 */
#include "Simulator.h"

#include "EventLoop.h"

#include <QFile>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkast::test {

Simulator::Simulator(const QStringList& options) : options_(options)
{
    start();
}

void Simulator::start()
{
    const QStringList all = QStringList(options_)
                            << "--record" << folder_.filePath(QStringLiteral("received")) << "--state"
                            << folder_.filePath(QStringLiteral("state")) << link();
    std::vector<std::string> arguments;
    for (const QString& argument : all)
        arguments.push_back(argument.toStdString());
    process_.emplace(arguments, SimulatorProcess::Errors::Inherited);
    process_->awaitReady(link().toStdString());
}

QStringList Simulator::received() const
{
    QFile file(folder_.filePath(QStringLiteral("received")));
    // A file that cannot be opened counts as nothing received, so polling can continue.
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
    // Read as hexadecimal: "05" gives 5, outputs 1 and 3 on. Empty text leaves ok false.
    const int mask = file.readAll().trimmed().toInt(&ok, 16);
    if (!ok)
        throw std::runtime_error("velkast-sim's state is no mask");
    return mask;
}

bool Simulator::waitForReceived(const QString& line)
{
    // Matches the whole line, and one received before the call counts too.
    return waitUntil([&] { return received().contains(line); }, std::chrono::seconds(5));
}

void Simulator::kill()
{
    process_->stop(SIGKILL);
}

void Simulator::startAgain()
{
    process_.reset();
    start();
}

} // namespace velkast::test
