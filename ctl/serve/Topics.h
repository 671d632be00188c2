#pragma once

#include <QString>

#include <optional>

namespace velkast::ctl::serve {

// A station's name: 1 to 64 letters (ASCII), digits, '_' or '-', so that it is one topic level and
// one part of an identifier anywhere.
bool isStationId(const QString& station);

// The base topic serve uses unless told another.
inline const QString defaultBaseTopic = QStringLiteral("velkast");

// The topics of one station, all below B = <base>/<station>, and the names it goes by on the broker and
// in Home Assistant. Two stations of one name under different base topics (two sites on one broker)
// are two stations: every name below derives from both, the default base's being the station's alone.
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
    QString discovery(int n) const;  // <prefix>/switch/<deviceId>_N/config
    // <prefix>/<component>/<deviceId>_<object>/config: a diagnostic entity's discovery.
    QString discovery(const QString& component, const QString& object) const;
    QString uniqueId(int n) const; // <deviceId>_N
    QString deviceId() const;      // velkast_<station>, and _<site> for another base topic
    QString clientId() const;      // velkast-<station>, and -<site> for another base topic
    QString deviceName() const;    // Velkast <station>, and (<base>) for another base topic
    const QString& station() const { return station_; }
    const QString& base() const { return base_; }

    // The output whose set topic `topic` is; nothing for any other topic or an output outside 1 to 8.
    std::optional<int> outputOfSet(const QString& topic) const;

private:
    // Empty for the default base topic, so that its stations keep the names they always had; else
    // eight hexadecimal digits that the base topic gives (FNV-1a of its UTF-8), a part of an
    // identifier whatever characters the base holds.
    QString site() const;

    QString base_;
    QString root_; // B
    QString station_;
    QString prefix_;
};

} // namespace velkast::ctl::serve
