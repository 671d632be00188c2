/*
 * Reads a broker's address from its written form and writes it back. The scheme settles TLS and
 * the default port, the rest is split into host and optional port, and a malformed address gives
 * nothing. The brackets of an IPv6 address are taken off when reading and put back when writing.
 */
#include "Broker.h"

namespace velkast::ctl::serve {

QString Broker::url() const
{
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), shownHost)
        .arg(port);
}

std::optional<Broker> parseBroker(const QString& url)
{
    Broker broker;
    QString rest;
    if (url.startsWith(QStringLiteral("mqtt://"))) {
        rest = url.mid(7);
    } else if (url.startsWith(QStringLiteral("mqtts://"))) {
        rest = url.mid(8);
        broker.tls = true;
        broker.port = 8883;
    } else {
        return std::nullopt;
    }
    // No path, query or user information: nothing of it would be used, so none is taken.
    if (rest.isEmpty() || rest.contains(u'/') || rest.contains(u'?') || rest.contains(u'@') ||
        rest.contains(u'#'))
        return std::nullopt;

    QString portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        // Refuses both a missing closing bracket (-1) and the empty [] (1).
        if (close < 2)
            return std::nullopt;
        broker.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return std::nullopt;
        portText = after.mid(1);
        if (after.startsWith(u':') && portText.isEmpty())
            return std::nullopt;
    } else {
        const qsizetype colon = rest.indexOf(u':');
        broker.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            portText = rest.mid(colon + 1);
            // The second colon gives away an IPv6 address without brackets, whose port could not
            // be told apart.
            if (portText.isEmpty() || portText.contains(u':'))
                return std::nullopt;
        }
    }
    if (broker.host.isEmpty())
        return std::nullopt;
    if (!portText.isEmpty()) {
        bool isNumber = false;
        const int port = portText.toInt(&isNumber);
        // toInt alone would take +1883, so the first character must be a digit.
        if (!isNumber || port < 1 || port > 65535 || !portText.front().isDigit())
            return std::nullopt;
        broker.port = port;
    }
    return broker;
}

} // namespace velkast::ctl::serve
