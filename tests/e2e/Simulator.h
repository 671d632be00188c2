#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace velkast::test {

// velkast-sim on a pseudo-terminal, recording every line it receives.
class Simulator {
public:
    explicit Simulator(const QStringList& options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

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

private:
    QTemporaryDir folder_;
    QProcess process_;
};

} // namespace velkast::test
