#pragma once

#include "PortDevices.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <functional>
#include <map>

#include <termios.h>

namespace velkast::serial::test {

// Runs the event loop, blocking in its poll, until `done` holds or `timeoutMs` passes.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 3000);
void pumpFor(int ms);

// A pseudo-terminal: the port under test opens `path`, the test plays the other side on the master.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const QString& path() const { return path_; }
    void write(const QByteArray& bytes);
    // Reads what arrives while the event loop runs, until `size` bytes or the timeout.
    QByteArray read(qsizetype size, int timeoutMs = 3000);
    // Everything that arrives within `ms`.
    QByteArray readFor(int ms);
    termios settings() const; // the device's line settings, as the port left them
    // Hangs the device up, as a pulled-out adapter would.
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1; // kept open so the master never reads EIO between the port's opens
    QString path_;
};

// Another process that opens a device with QSerialPort and holds it until destroyed.
class PortHolder {
public:
    explicit PortHolder(const QString& device);
    ~PortHolder();
    bool holds() const { return holds_; }

private:
    QProcess process_;
    bool holds_ = false;
};
// The holder's side, run by main() when the test binary is started with kHoldPortFlag.
inline constexpr const char* kHoldPortFlag = "--hold-port";
int holdPortMain(int argc, char** argv);

// Counts how often a device file is opened and closed (inotify).
class OpenCounter {
public:
    explicit OpenCounter(const QString& path);
    ~OpenCounter();
    struct Counts {
        int opens = 0;
        int closes = 0;
    };
    Counts take();

private:
    int fd_ = -1;
};

// A port map the tests can change between calls.
struct DeviceMap {
    std::map<quint16, QString> devices;
    DeviceResolver resolver()
    {
        return [this](quint16 n) {
            const auto it = devices.find(n);
            return it == devices.end() ? QString() : it->second;
        };
    }
};

double processCpuSeconds();

} // namespace velkast::serial::test
