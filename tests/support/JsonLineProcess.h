#pragma once

// A client program that takes one JSON request a line on standard input and answers each with one
// JSON line on standard output, tagged with the request's "step": pymodbus-client.py and
// node-red-client.js. Lines that are no answer (a runtime's log) are kept for the log. The program
// ends with the object, however the test ends.

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace velkast::test {

// The client program did not start, or did not become ready; the message holds what it printed.
class ClientProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonLineProcess {
public:
    // `answer` picks the answer out of a line of standard output (standard error merged into it);
    // nothing for a line that is none.
    using Reader = std::function<std::optional<QJsonObject>(const QString& line)>;

    JsonLineProcess(const QString& program, const QStringList& arguments, Reader answer,
                    const QString& workingFolder = {},
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // Closes its standard input, which ends it, and kills it if it does not end.
    ~JsonLineProcess();
    JsonLineProcess(const JsonLineProcess&) = delete;
    JsonLineProcess& operator=(const JsonLineProcess&) = delete;

    // Waits for a line of its own that `ready` accepts; throws ClientProcessError if none comes.
    void awaitLine(const std::function<bool(const QString&)>& ready, std::chrono::milliseconds wait);
    // Sends `request` with the next step number and returns its answer, or an object holding
    // "error" when none came within `wait`.
    QJsonObject ask(QJsonObject request, std::chrono::milliseconds wait);

    std::string log() const { return log_.toStdString(); }

private:
    std::optional<QString> nextLine(std::chrono::milliseconds wait);

    QProcess process_;
    Reader answer_;
    QString pending_;
    QString log_;
    int step_ = 0;
};

} // namespace velkast::test
