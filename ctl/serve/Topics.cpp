/*
 * Composes the topics and identifiers of one station, and turns an incoming set topic back into an
 * output number. The station's own topics extend root_, the discovery ones extend prefix_, and the
 * identifiers take a suffix from site() when the base is not the default.
 */
#include "Topics.h"

#include "Outputs.h"

#include <cstdint>

namespace velkast::ctl::serve {

// Code units are compared with ASCII ranges, since Qt's own letter test would let é through.
bool isStationId(const QString& station)
{
    if (station.isEmpty() || station.size() > 64)
        return false;
    for (const QChar c : station) {
        const char16_t u = c.unicode();
        const bool asciiLetter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        if (!asciiLetter && !(u >= u'0' && u <= u'9') && u != u'_' && u != u'-')
            return false;
    }
    return true;
}

// Members initialise in declared order: root_ reads base_ once it is filled, and the parameter
// station before it is moved away. Reordering the fields would break this.
Topics::Topics(QString base, QString station, QString discoveryPrefix)
    : base_(std::move(base)), root_(base_ + u'/' + station), station_(std::move(station)),
      prefix_(std::move(discoveryPrefix))
{
}

QString Topics::site() const
{
    if (base_ == defaultBaseTopic)
        return {};
    std::uint32_t hash = 2166136261u;
    for (const char byte : base_.toUtf8()) {
        // Where char is signed, a byte above 0x7F would sign-extend and alter the hash's upper 24
        // bits without this cast.
        hash ^= std::uint8_t(byte);
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

QString Topics::status() const
{
    return root_ + QStringLiteral("/status");
}

QString Topics::link() const
{
    return root_ + QStringLiteral("/link");
}

QString Topics::output(int n) const
{
    return root_ + QStringLiteral("/output/%1").arg(n);
}

QString Topics::set(int n) const
{
    return output(n) + QStringLiteral("/set");
}

QString Topics::setFilter() const
{
    return root_ + QStringLiteral("/output/+/set");
}

QString Topics::response() const
{
    return root_ + QStringLiteral("/response");
}

QString Topics::state() const
{
    return root_ + QStringLiteral("/state");
}

QString Topics::log() const
{
    return root_ + QStringLiteral("/log");
}

QString Topics::discoveryStatus() const
{
    return prefix_ + QStringLiteral("/status");
}

QString Topics::discovery(int n) const
{
    return prefix_ + QStringLiteral("/switch/%1/config").arg(uniqueId(n));
}

QString Topics::discovery(const QString& component, const QString& object) const
{
    return prefix_ + QStringLiteral("/%1/%2_%3/config").arg(component, deviceId(), object);
}

QString Topics::uniqueId(int n) const
{
    return deviceId() + QStringLiteral("_%1").arg(n);
}

QString Topics::deviceId() const
{
    const QString tag = site();
    return QStringLiteral("velkast_") + station_ + (tag.isEmpty() ? QString() : u'_' + tag);
}

QString Topics::clientId() const
{
    const QString tag = site();
    return QStringLiteral("velkast-") + station_ + (tag.isEmpty() ? QString() : u'-' + tag);
}

QString Topics::deviceName() const
{
    // One arg call fills both places in a single pass, so a base containing %1 is inserted as it
    // stands.
    return base_ == defaultBaseTopic ? QStringLiteral("Velkast %1").arg(station_)
                                     : QStringLiteral("Velkast %1 (%2)").arg(station_, base_);
}

std::optional<int> Topics::outputOfSet(const QString& topic) const
{
    const QString head = root_ + QStringLiteral("/output/");
    const QString tail = QStringLiteral("/set");
    // Head and tail can share a slash: with root B, B/output/set has 12 characters against 9 + 4,
    // and mid would get length -1, meaning the whole rest. Equality leaves no number, so it is
    // refused too.
    if (!topic.startsWith(head) || !topic.endsWith(tail) || topic.size() <= head.size() + tail.size())
        return std::nullopt;
    const QString number = topic.mid(head.size(), topic.size() - head.size() - tail.size());
    return parseOutput(number.toStdString());
}

} // namespace velkast::ctl::serve
