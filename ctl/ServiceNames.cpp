/*
 * Builds the names and the account's identifier from the station's name by computation alone, so
 * the same name gives the same results wherever it is called.
 */
#include "ServiceNames.h"

#include <QCryptographicHash>
#include <QStringList>

namespace velkast::ctl {

QString serviceName(const QString& station)
{
    return QLatin1String(servicePrefix) + station;
}

QString serviceDisplayName(const QString& station)
{
    return QStringLiteral("Velkast station ") + station;
}

QString virtualAccount(const QString& serviceName)
{
    return QStringLiteral("NT SERVICE\\") + serviceName;
}

QString virtualAccountSid(const QString& serviceName)
{
    const QString upper = serviceName.toUpper();
    QByteArray utf16le;
    for (const QChar c : upper) {
        utf16le.append(char(c.unicode() & 0xff));
        utf16le.append(char(c.unicode() >> 8));
    }
    const QByteArray digest = QCryptographicHash::hash(utf16le, QCryptographicHash::Sha1);
    QStringList parts{QStringLiteral("S-1-5-80")};
    // Each four bytes make one number, lowest byte first: 01 02 00 00 gives 1 + 2 * 256 = 513.
    for (int i = 0; i < 20; i += 4) {
        // Through quint8 first: a signed char of 0xff would otherwise fill the upper bits.
        const auto byte = [&digest, i](int k) { return quint32(quint8(digest[i + k])); };
        parts.append(QString::number(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24));
    }
    return parts.join(QLatin1Char('-'));
}

} // namespace velkast::ctl
