#pragma once

#include "SimulatorProcess.h"

#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace velkast::test {

// velkast-sim on a pseudo-terminal, recording every line it receives.
class Simulator {
public:
    explicit Simulator(const QStringList& options = {});

    // The link to its pseudo-terminal, to map a port to.
    QString link() const { return folder_.filePath(QStringLiteral("radio")); }

    // Every line it received so far.
    QStringList received() const;
    // What the remote unit really holds: bit n-1 set while output n is on.
    int outputs() const;
    bool isOn(int output) const { return (outputs() >> (output - 1) & 1) != 0; }
    bool waitForReceived(const QString& line);

    // Dies at once, as a pulled-out module would.
    void kill();
    // Starts again after kill(), on the same link, as a module plugged back in: the unit's outputs
    // all off, the received lines kept.
    void startAgain();

private:
    void start();

    QStringList options_;
    QTemporaryDir folder_;
    std::optional<SimulatorProcess> process_;
};

} // namespace velkast::test
