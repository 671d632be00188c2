#pragma once

#include <QString>

#include <optional>

namespace velkast::ctl::serve {

// A station's name: 1 to 64 letters (ASCII), digits, '_' or '-', so that it is one topic level and
// one part of an identifier anywhere.
bool isStationId(const QString& station);

// The topics of one station, all below B = <base>/<station>.
class Topics {
public:
    Topics(QString base, QString station, QString discoveryPrefix);

    QString status() const;          // B/status: online, offline (the will)
    QString link() const;            // B/link: online while the port is open
    QString output(int n) const;     // B/output/N: ON, OFF or None
    QString set(int n) const;        // B/output/N/set: what to do
    QString setFilter() const;       // B/output/+/set: every output's set topic
    QString response() const;        // B/response
    QString state() const;           // B/state
    QString log() const;             // B/log
    QString discoveryStatus() const; // <prefix>/status: Home Assistant's own online
    QString discovery(int n) const;  // <prefix>/switch/velkast_<station>_N/config
    QString uniqueId(int n) const;   // velkast_<station>_N
    QString deviceId() const;        // velkast_<station>
    const QString& station() const { return station_; }

    // The output whose set topic `topic` is; nothing for any other topic or an output outside 1 to 8.
    std::optional<int> outputOfSet(const QString& topic) const;

private:
    QString root_; // B
    QString station_;
    QString prefix_;
};

} // namespace velkast::ctl::serve
