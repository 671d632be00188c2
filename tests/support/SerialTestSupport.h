#pragma once

#include "PortDevices.h"

#include <QProcess>
#include <QString>

#include <map>

namespace velkast::serial::test {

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

// How many descriptors a process ("self" or a pid) holds on the device. A program that holds none
// cannot be woken by it.
int descriptorsOn(const QString& device, const QString& process = QStringLiteral("self"));

} // namespace velkast::serial::test
